#include "soak_run.h"
#include "text.h"

#include "configuration.h"
#include "hold_options.h"
#include "idle_setting_table.h"
#include "recovery_run.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace ksidle::soak {
namespace {

// A killed holder's exit code, told apart from any the program returns itself.
constexpr UINT kKilledExitCode = 0xDEAD;
// Generous, for a loaded machine: each is a fault when it runs out, never a figure.
constexpr DWORD kTakeOverPatienceMs = 60000; // a holder taking its scheme over
constexpr DWORD kEditPatienceMs = 30000;     // the holders taking an edit over
constexpr DWORD kEndPatienceMs = 60000;      // a holder ending after Enter
constexpr DWORD kRecoveryPatienceMs = 60000;
constexpr ULONGLONG kRunLimitMs = 300000;
constexpr DWORD kLookEveryMs = AtPeriod(250);
constexpr DWORD kRetryMs = 100;
// Once the lock is free again, a holder that started while it was busy must show in the journal
// within a few of its cycles; this is generous. A fault when it runs out, and the run goes on.
constexpr DWORD kJoinPatienceMs = 10000;
// The same for the capture program's entry once the other holders are gone.
constexpr DWORD kLeavePatienceMs = 15000;
constexpr DWORD kBusyTakePatienceMs = 30000; // the busy process taking the lock

// The exit code of the soak's own programs when all went well.
constexpr DWORD kProgramDone = 0;

// ksidle-hold's exit codes that a holder may end with here, and that of a complete recovery, as
// a process's exit code reads them.
constexpr DWORD kHoldRestored = hold::kExitRestored;
constexpr DWORD kHoldNotRestored = hold::kExitNotRestored;
constexpr DWORD kHoldStillHeld = hold::kExitStillHeld;
constexpr DWORD kRecoveryComplete = tools::kRecoveryComplete;

// Percentages of the edits by what they aim at: the active scheme's AC values, another scheme's
// AC values, the active scheme's DC values; the rest another scheme's DC values.
constexpr std::uint32_t kActiveAcPercent = 45;
constexpr std::uint32_t kOtherAcPercent = 20;
constexpr std::uint32_t kActiveDcPercent = 17;
// Of the edits that a busy process makes, the ones of the active scheme.
constexpr std::uint32_t kBusyActivePercent = 75;

const char* ArchName(Arch arch) {
    return arch == Arch::X64 ? "x64" : "x86";
}

std::string Seconds(ULONGLONG ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

bool Holds(const HoldRecord& record, DWORD processId, ULONGLONG creationTime) {
    return std::any_of(record.holders.begin(), record.holders.end(), [&](const HolderEntry& e) {
        return e.id.processId == processId && e.id.creationTime == creationTime;
    });
}

ValueRow ConfiguredValues() {
    // Read as the module reads it.
    const ConfigurationReading reading = ReadConfiguration();
    const SchemeValues configured{reading.ac, reading.dc};
    ValueRow values{};
    for (std::size_t i = 0; i < kValueCount; ++i)
        values[i] = ValueAt(configured, i);
    return values;
}

// A value the user might set: within the setting's range, the idle time check in whole
// milliseconds of a sensible span.
DWORD DrawNumber(Random& random, std::size_t value) {
    const IdleSetting setting = SettingOfValue(value);
    if (setting == kIdleTimeCheck)
        return 1000 * random.Between(1, 200);
    const ValueRange& range = kIdleSettings[setting].range;
    return random.Between(range.lowest, range.highest);
}

} // namespace

struct SoakRun::Holder {
    std::size_t number = 0; // from 1, as printed
    HolderPlan plan;
    ChildProcess process;
    State state = State::NotStarted;
    bool tookOver = false;
    std::size_t scheme = SIZE_MAX; // the one it held when last seen in the journal
    std::wstring log;
    bool startedWhileBusy = false;
    bool neverJoined = false; // given up on: it never showed in the journal
};

struct SoakRun::BusyLock {
    std::size_t number = 0; // from 1, as printed
    ChildProcess process;
    ULONGLONG freeAt = 0; // when it means to give the lock up
};

SoakRun::SoakRun(const Options& options, const Machine& machine, Plan plan)
    : m_options(options), m_machine(machine), m_plan(std::move(plan)),
      m_random(options.seed ^ 0x5EEDC0DEULL) {
    for (std::size_t i = 0; i < m_plan.holders.size(); ++i) {
        auto holder = std::make_unique<Holder>();
        holder->number = i + 1;
        holder->plan = m_plan.holders[i];
        holder->log = m_options.logs + L"\\holder-" + std::to_wstring(i + 1) + L".log";
        m_holders.push_back(std::move(holder));
    }
    m_busyToCome = static_cast<std::size_t>(
        std::count_if(m_plan.steps.begin(), m_plan.steps.end(),
                      [](const Step& step) { return step.kind == StepKind::Busy; }));
}

SoakRun::~SoakRun() {
    // A run that failed half-way leaves no holder behind.
    for (const auto& holder : m_holders)
        if (holder->state == State::Live || holder->state == State::Stopping ||
            holder->state == State::Lingering)
            holder->process.Kill(kKilledExitCode);
    if (m_busy)
        m_busy->process.Kill(kKilledExitCode);
}

Figures SoakRun::Run() {
    m_configured = ConfiguredValues();
    {
        const auto journal = m_machine.Lock();
        const Look before = m_machine.Read(*journal);
        if (std::any_of(before.holds.begin(), before.holds.end(),
                        [](const auto& record) { return record.has_value(); }) ||
            before.badEntries != 0)
            throw std::runtime_error("the hold journal is not empty before the first hold");
        m_expectation = std::make_unique<Expectation>(before.values);
    }
    m_origin = GetTickCount64();
    for (const Step& step : m_plan.steps) {
        const ULONGLONG due = m_origin + step.atMs + m_shift;
        const ULONGLONG now = GetTickCount64();
        if (now < due)
            Pause(due - now);
        Execute(step);
    }
    Finish();
    m_figures.seconds = static_cast<double>(GetTickCount64() - m_origin) / 1000.0;
    return m_figures;
}

void SoakRun::Execute(const Step& step) {
    switch (step.kind) {
    case StepKind::Start:
        Start(step);
        break;
    case StepKind::End:
        End(step);
        break;
    case StepKind::Kill:
        Kill(step);
        break;
    case StepKind::Switch:
        Switch();
        break;
    case StepKind::Edit:
        Edit(step);
        break;
    case StepKind::Busy:
        Busy(step);
        break;
    }
}

void SoakRun::Start(const Step& step) {
    for (const std::size_t i : step.holders) {
        Holder& h = *m_holders[i];
        const std::wstring bin = Bin(h.plan.arch);
        const std::wstring module = bin + L"\\ksidle.ax";
        std::string error;
        const bool started =
            h.plan.lingers
                ? h.process.Start(bin + L"\\ksidle_soak_capture.exe", {module}, h.log, error)
                : h.process.Start(bin + L"\\ksidle-hold.exe", {L"--module", module}, h.log, error);
        if (!started)
            throw std::runtime_error(error);
        h.state = State::Live;
        ++m_figures.holders;
        if (h.plan.arch == Arch::X64)
            ++m_figures.x64Holders;
        std::string busy;
        if (BusyNow()) {
            h.startedWhileBusy = true;
            ++m_figures.busyStarts;
            // ksidle-hold waits for the lock to show the journal before the module waits.
            const ULONGLONG waits = h.plan.lingers ? 1 : 2;
            if (BusyLeftMs() > waits * kJournalLockWaitMs)
                ++m_figures.outwaitedStarts;
            busy = ", lock busy for " + Seconds(BusyLeftMs()) + " more";
        }
        Say("start holder " + std::to_string(h.number) + " (" + ArchName(h.plan.arch) +
            (h.plan.lingers ? ", a capture program" : "") + ", process " +
            std::to_string(h.process.Id()) + ")" +
            (step.holders.size() > 1 && i != step.holders.front() ? ", at the same moment" : "") +
            busy);
    }
}

void SoakRun::End(const Step& step) {
    // An edit that no holder has taken over yet would be written over by the last one's release,
    // which does not look again: not a race the rules decide.
    WaitFor(
        [&] {
            return m_pending.empty() &&
                   std::all_of(step.holders.begin(), step.holders.end(),
                               [&](std::size_t i) { return Holding(*m_holders[i]); });
        },
        "holders " + HolderList(step.holders) + " to hold and every edit to be taken over",
        kTakeOverPatienceMs);
    std::string busy;
    if (BusyNow()) {
        m_figures.busyReleases += step.holders.size();
        if (BusyLeftMs() > kJournalLockWaitMs)
            m_figures.outwaitedReleases += step.holders.size();
        busy = ", lock busy for " + Seconds(BusyLeftMs()) + " more";
    }
    for (const std::size_t i : step.holders) {
        Holder& h = *m_holders[i];
        if (h.plan.lingers) {
            if (!h.process.SendLine())
                throw std::runtime_error("holder " + std::to_string(h.number) + " takes no Enter");
            h.state = State::Lingering;
            ++m_figures.lingering;
            Say("holder " + std::to_string(h.number) + " releases its plug-in and runs on" + busy);
            continue;
        }
        if (!h.process.PressEnter())
            throw std::runtime_error("holder " + std::to_string(h.number) + " takes no Enter");
        h.state = State::Stopping;
        Say("end holder " + std::to_string(h.number) +
            (step.holders.size() > 1 && i != step.holders.front() ? ", at the same moment" : "") +
            busy);
    }
}

void SoakRun::Kill(const Step& step) {
    Holder& h = *m_holders[step.holders.front()];
    WaitFor([&] { return Holding(h); }, "holder " + std::to_string(h.number) + " to hold",
            kTakeOverPatienceMs);
    std::vector<std::size_t> others;
    if (h.scheme < m_look.holds.size())
        others = HoldersIn(m_look, h.scheme, State::Live);
    others.erase(std::remove(others.begin(), others.end(), step.holders.front()), others.end());
    // Not under the journal's lock: it may die in the middle of anything, a cycle included.
    h.process.Kill(kKilledExitCode);
    h.state = State::Killed;
    ++m_figures.kills;
    Say("kill holder " + std::to_string(h.number) + " (process " + std::to_string(h.process.Id()) +
        "), " +
        (h.scheme < m_machine.Schemes().size()
             ? "last seen holding " + m_machine.Schemes()[h.scheme].name +
                   (others.empty() ? " alone" : " with holders " + HolderList(others))
             : std::string("never seen in the journal")) +
        (BusyNow() ? ", lock busy for " + Seconds(BusyLeftMs()) + " more" : ""));
}

void SoakRun::Switch() {
    // A switch gives the old scheme back at once: an edit not taken over yet would be lost. A
    // holder that has read the last switch and not followed it yet would make that scheme active
    // again after this one.
    WaitFor([&] { return m_pending.empty() && ActiveSettled(m_look); },
            "every edit and switch to be taken over", kEditPatienceMs);
    const auto journal = m_machine.Lock();
    const Look look = TakeLook(*journal);
    const std::size_t from = m_machine.IndexOf(look.active);
    std::vector<std::size_t> others;
    for (std::size_t s = 0; s < m_machine.Schemes().size(); ++s)
        if (s != from)
            others.push_back(s);
    const std::size_t to = others[m_random.Below(others.size())];
    m_machine.Activate(to);
    ++m_figures.switches;
    Say("switch " + (from < m_machine.Schemes().size() ? m_machine.Schemes()[from].name : "?") +
        " -> " + m_machine.Schemes()[to].name);
}

void SoakRun::Edit(const Step& step) {
    WaitFor([&] { return ActiveSettled(m_look); },
            "the holders to take every edit and switch of the active scheme over", kEditPatienceMs);
    const auto journal = m_machine.Lock();
    const Look look = TakeLook(*journal);
    const std::size_t schemes = m_machine.Schemes().size();
    const std::size_t active = m_machine.IndexOf(look.active);
    // Every edit is kept, of either power source.
    const auto allowed = [&](std::size_t s, bool) { return Editable(look, s); };

    const std::uint32_t aim = step.beforeStart ? 0 : m_random.Between(0, 99);
    const bool wantAc = aim < kActiveAcPercent + kOtherAcPercent;
    const bool wantActive =
        aim < kActiveAcPercent || (aim >= kActiveAcPercent + kOtherAcPercent &&
                                   aim < kActiveAcPercent + kOtherAcPercent + kActiveDcPercent);
    std::vector<std::pair<std::size_t, bool>> choices;
    for (std::size_t s = 0; s < schemes; ++s)
        if ((s == active) == wantActive && allowed(s, wantAc))
            choices.emplace_back(s, wantAc);
    if (choices.empty())
        for (std::size_t s = 0; s < schemes; ++s)
            for (const bool ac : {true, false})
                if (allowed(s, ac))
                    choices.emplace_back(s, ac);
    if (choices.empty()) {
        ++m_figures.skippedEdits;
        Say("edit skipped: no scheme can take one now");
        return;
    }
    const auto [scheme, ac] = choices[m_random.Below(choices.size())];

    std::size_t value = 0;
    DWORD number = 0;
    if (!DrawChange(look, scheme, ac, value, number)) {
        ++m_figures.skippedEdits;
        Say("edit skipped: no new value found");
        return;
    }
    const std::vector<std::size_t> holders = HoldersIn(look, scheme, State::Live);
    m_machine.SetValue(scheme, value, number);
    ++m_figures.edits;
    std::string why;
    if (holders.empty()) {
        m_expectation->Keep(scheme, value, number);
        why = "not held: kept";
    } else {
        ++m_figures.heldEdits;
        m_expectation->Keep(scheme, value, number);
        m_pending.push_back(PendingEdit{scheme, value, number});
        why = "held by " + HolderList(holders) + ": kept";
    }
    Say("edit " + m_machine.Schemes()[scheme].name + " " + ValueLabel(value) + " " +
        std::to_string(look.values[scheme][value]) + " -> " + std::to_string(number) + " (" + why +
        ")");
}

// A new value for one of the settings that every hold holds (the soak configures no opt-in
// setting, so no holder would take an edit of one over): never the configured one (holders write
// that, so it would be no edit they can see) and never the value there now. False when none is
// found.
bool SoakRun::DrawChange(const Look& look, std::size_t scheme, bool ac, std::size_t& value,
                         DWORD& number) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto setting = static_cast<IdleSetting>(m_random.Below(kIdleSettingCount));
        if (kIdleSettings[setting].optIn)
            continue;
        value = ValueIndexOf(setting, ac ? PowerSource::Ac : PowerSource::Dc);
        number = DrawNumber(m_random, value);
        if (number != m_configured[value] && number != look.values[scheme][value])
            return true;
    }
    return false;
}

// Another process takes the journal's lock and keeps it; with an edit, it makes one first under
// the lock, as the soak makes its own. The edit is of an AC value, which every rule keeps, since
// who holds what may change between the soak's look and the lock changing hands.
void SoakRun::Busy(const Step& step) {
    --m_busyToCome;
    // An edit not taken over yet would wait for the busy time, and the releases in it with it.
    // One busy process at a time: the last one may still run on a slow machine.
    WaitFor([&] { return !BusyNow() && m_pending.empty() && ActiveSettled(m_look); },
            "the lock to be free and every edit and switch to be taken over", kEditPatienceMs);
    std::optional<PendingEdit> edit;
    std::string editText;
    if (step.busyEdit) {
        const auto journal = m_machine.Lock();
        const Look look = TakeLook(*journal);
        // Mostly the active scheme, which the holders are cycling on.
        const std::size_t active = m_machine.IndexOf(look.active);
        const bool wantActive = m_random.Chance(kBusyActivePercent);
        std::vector<std::size_t> choices;
        for (const bool onlyActive : {wantActive, false}) {
            for (std::size_t s = 0; s < m_machine.Schemes().size(); ++s)
                if ((!onlyActive || s == active) && Editable(look, s))
                    choices.push_back(s);
            if (!choices.empty())
                break;
        }
        std::size_t value = 0;
        DWORD number = 0;
        if (choices.empty()) {
            ++m_figures.skippedEdits;
            editText = ", edit skipped: no scheme can take one now";
        } else if (const std::size_t s = choices[m_random.Below(choices.size())];
                   !DrawChange(look, s, true, value, number)) {
            ++m_figures.skippedEdits;
            editText = ", edit skipped: no new value found";
        } else {
            edit = PendingEdit{s, value, number};
            const std::vector<std::size_t> holders = HoldersIn(look, s, State::Live);
            editText =
                ", which edits " + m_machine.Schemes()[s].name + " " + ValueLabel(value) + " " +
                std::to_string(look.values[s][value]) + " -> " + std::to_string(number) + " (" +
                (holders.empty() ? "not held" : "held by " + HolderList(holders)) + ": kept)";
            if (!holders.empty())
                ++m_figures.heldEdits;
        }
    }

    auto busy = std::make_unique<BusyLock>();
    busy->number = ++m_figures.busyLocks;
    const std::wstring signalName = L"Local\\ksidle.soak.busy." +
                                    std::to_wstring(GetCurrentProcessId()) + L"." +
                                    std::to_wstring(busy->number);
    const UniqueHandle signal(CreateEventW(nullptr, TRUE, FALSE, signalName.c_str()));
    if (!signal)
        throw std::runtime_error("cannot make the event of a busy lock");
    std::vector<std::wstring> args{L"--ms", std::to_wstring(step.busyMs), L"--signal", signalName};
    if (edit)
        args.insert(args.end(), {L"--edit", std::to_wstring(edit->scheme),
                                 std::to_wstring(edit->value), std::to_wstring(edit->number)});
    std::string error;
    if (!busy->process.Start(m_options.x64Bin + L"\\ksidle_soak_busy.exe", args,
                             m_options.logs + L"\\busy-" + std::to_wstring(busy->number) + L".log",
                             error))
        throw std::runtime_error(error);
    // The plan's steps after this one count from when the lock is taken.
    const ULONGLONG since = GetTickCount64();
    while (WaitForSingleObject(signal.get(), kRetryMs) != WAIT_OBJECT_0) {
        if (busy->process.Exited())
            throw std::runtime_error("the process to keep the lock busy ended with exit code " +
                                     std::to_string(busy->process.ExitCode()) +
                                     " before it took the lock");
        if (GetTickCount64() - since > kBusyTakePatienceMs)
            throw std::runtime_error("the process to keep the lock busy never took it");
    }
    m_shift += GetTickCount64() - since;
    busy->freeAt = GetTickCount64() + step.busyMs;
    if (edit) {
        ++m_figures.edits;
        ++m_figures.busyEdits;
        m_expectation->Keep(edit->scheme, edit->value, edit->number);
        // Taken over or not, it is seen only once the lock is free again.
        m_pending.push_back(*edit);
    }
    Say("lock busy for " + Seconds(step.busyMs) + " (busy process " + std::to_string(busy->number) +
        ", process " + std::to_string(busy->process.Id()) + ")" + editText);
    m_busy = std::move(busy);
}

void SoakRun::Finish() {
    WaitFor(
        [&] {
            return std::all_of(m_holders.begin(), m_holders.end(), [](const auto& h) {
                return h->state == State::Ended || h->state == State::Killed ||
                       h->state == State::Lingering;
            });
        },
        "every holder to end", kEndPatienceMs);
    AwaitLingererLeaving();

    // The last recovery, by one of the four programs that run one.
    const bool x64 = m_random.Chance(50);
    const bool logon = m_random.Chance(50);
    const std::wstring program =
        Bin(x64 ? Arch::X64 : Arch::X86) + (logon ? L"\\ksidle-recover.exe" : L"\\ksidle-hold.exe");
    ChildProcess recovery;
    std::string error;
    if (!recovery.Start(
            program, logon ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"--recover"},
            m_options.logs + L"\\recovery.log", error))
        throw std::runtime_error(error);
    if (!recovery.Wait(kRecoveryPatienceMs)) {
        recovery.Kill(kKilledExitCode);
        throw std::runtime_error("the recovery did not end within a minute");
    }
    const std::string name =
        std::string(x64 ? "x64 " : "x86 ") + (logon ? "ksidle-recover" : "ksidle-hold --recover");
    Say("recovery: " + name + ", exit code " + std::to_string(recovery.ExitCode()));
    if (recovery.ExitCode() != kRecoveryComplete)
        throw std::runtime_error("the recovery (" + name + ") did not complete: exit code " +
                                 std::to_string(recovery.ExitCode()));

    const auto journal = m_machine.Lock();
    const Look after = TakeLook(*journal);
    m_figures.recordsLeft = static_cast<std::size_t>(std::count_if(
        after.holds.begin(), after.holds.end(), [](const auto& r) { return r.has_value(); }));
    for (const Mismatch& m : m_expectation->Compare(after.values)) {
        ++(m.wronglyKept ? m_figures.valuesWronglyKept : m_figures.valuesLost);
        std::printf("  %s %s: %lu, not %lu (%s)\n", m_machine.Schemes()[m.scheme].name.c_str(),
                    ValueLabel(m.value).c_str(), static_cast<unsigned long>(m.actual),
                    static_cast<unsigned long>(m.expected),
                    m.wronglyKept ? "an edit the rules undo, kept" : "value lost");
    }
    // The values given back reach the processor only once their scheme is activated again.
    const std::size_t active = m_machine.IndexOf(after.active);
    for (std::size_t i = 0; active < after.values.size() && i < kValueCount; ++i) {
        if (after.inEffect[i] == after.values[active][i])
            continue;
        ++m_figures.valuesNotInEffect;
        std::printf("  in effect %s: %lu, not %s's %lu (not put into effect)\n",
                    ValueLabel(i).c_str(), static_cast<unsigned long>(after.inEffect[i]),
                    m_machine.Schemes()[active].name.c_str(),
                    static_cast<unsigned long>(after.values[active][i]));
    }
    for (const auto& h : m_holders) {
        if (h->state == State::Ended && h->process.ExitCode() == kHoldNotRestored)
            ++m_figures.holdersNotRestored;
    }
    // It runs on until the recovery and the last look are done.
    EndLingerer();
}

// The capture program's release is done, and its entry gone, by the time every other holder has
// ended: it gave back or left them the scheme long before.
void SoakRun::AwaitLingererLeaving() {
    for (const auto& h : m_holders) {
        if (h->state != State::Lingering)
            continue;
        const ULONGLONG since = GetTickCount64();
        for (;;) {
            std::vector<std::string> listed;
            {
                const auto journal = m_machine.Lock();
                const Look look = TakeLook(*journal);
                for (std::size_t s = 0; s < look.holds.size(); ++s)
                    if (look.holds[s] &&
                        Holds(*look.holds[s], h->process.Id(), h->process.CreationTime()))
                        listed.push_back(m_machine.Schemes()[s].name);
            }
            if (listed.empty())
                break;
            if (GetTickCount64() - since > kLeavePatienceMs) {
                ++m_figures.lingererListed;
                std::string schemes;
                for (const std::string& name : listed)
                    schemes += (schemes.empty() ? "" : ", ") + name;
                Say("holder " + std::to_string(h->number) +
                    ", the capture program, is still listed as a holder of " + schemes + " " +
                    Seconds(kLeavePatienceMs) + " after the others ended, while it runs on");
                break;
            }
            Sleep(kRetryMs);
        }
    }
}

void SoakRun::EndLingerer() {
    for (const auto& h : m_holders) {
        if (h->state != State::Lingering)
            continue;
        if (!h->process.PressEnter() || !h->process.Wait(kEndPatienceMs))
            throw std::runtime_error("holder " + std::to_string(h->number) +
                                     ", the capture program, does not end");
        h->state = State::Ended;
        if (h->process.ExitCode() != kProgramDone)
            throw std::runtime_error("holder " + std::to_string(h->number) +
                                     ", the capture program, ended with exit code " +
                                     std::to_string(h->process.ExitCode()) +
                                     " (its output: " + Utf8(h->log) + ")");
        Say("holder " + std::to_string(h->number) + ", the capture program, ended");
    }
}

Look SoakRun::TakeLook(const JournalSession& journal) {
    CheckTime();
    PollProcesses();
    Look look = m_machine.Read(journal);
    if (look.badEntries != 0)
        throw std::runtime_error(std::to_string(look.badEntries) +
                                 " entries of the hold journal are no records of this machine");
    NoteHolds(look);
    DropAbsorbedEdits(look);
    m_look = look;
    return look;
}

// Before the journal is read: a holder seen gone here has left it already.
void SoakRun::PollProcesses() {
    for (const auto& h : m_holders) {
        if (h->state != State::Live && h->state != State::Stopping && h->state != State::Lingering)
            continue;
        if (!h->process.Exited())
            continue;
        const DWORD code = h->process.ExitCode();
        if (h->state == State::Live || h->state == State::Lingering ||
            (code != kHoldRestored && code != kHoldNotRestored && code != kHoldStillHeld))
            throw std::runtime_error("holder " + std::to_string(h->number) +
                                     " ended by itself with exit code " + std::to_string(code) +
                                     " (its output: " + Utf8(h->log) + ")");
        h->state = State::Ended;
        Say("holder " + std::to_string(h->number) + " ended: " +
            (code == kHoldRestored    ? "restored"
             : code == kHoldStillHeld ? "still held by another holder"
                                      : "NOT restored, in its own view"));
    }
}

void SoakRun::NoteHolds(const Look& look) {
    for (const auto& h : m_holders) {
        if (h->state != State::Live && h->state != State::Stopping)
            continue;
        for (std::size_t s = 0; s < look.holds.size(); ++s) {
            if (!look.holds[s] ||
                !Holds(*look.holds[s], h->process.Id(), h->process.CreationTime()))
                continue;
            h->tookOver = true;
            if (h->scheme != s) {
                h->scheme = s;
                ++m_figures.holds;
            }
        }
    }
}

// An edit of a held scheme is taken over once a holder has written the configured value there
// again (it records the edit first, under the same lock) or the record shows it as the value to
// put back (an edit of the other power source's values stays in the scheme), or once no live
// holder is left to.
void SoakRun::DropAbsorbedEdits(const Look& look) {
    m_pending.erase(
        std::remove_if(m_pending.begin(), m_pending.end(),
                       [&](const PendingEdit& p) {
                           const std::optional<HoldRecord>& record = look.holds[p.scheme];
                           return look.values[p.scheme][p.value] == m_configured[p.value] ||
                                  (record && ValueAt(record->toPutBack, p.value) == p.number) ||
                                  HoldersIn(look, p.scheme, State::Live).empty();
                       }),
        m_pending.end());
}

void SoakRun::Pause(ULONGLONG ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kLookEveryMs, until - now)));
        if (BusyNow())
            continue;
        const auto journal = m_machine.Lock();
        TakeLook(*journal);
    }
}

// While another process keeps the lock, done() is asked of what was seen last.
template <typename Done>
void SoakRun::WaitFor(Done done, const std::string& what, DWORD patienceMs) {
    const ULONGLONG since = GetTickCount64();
    for (;;) {
        if (!BusyNow()) {
            const auto journal = m_machine.Lock();
            TakeLook(*journal);
        }
        if (done())
            break;
        if (GetTickCount64() - since > patienceMs)
            throw std::runtime_error("waited " + std::to_string(patienceMs / 1000) +
                                     " s in vain for " + what);
        Sleep(kRetryMs);
    }
    m_shift += GetTickCount64() - since;
}

std::vector<std::size_t> SoakRun::HoldersIn(const Look& look, std::size_t scheme,
                                            State state) const {
    std::vector<std::size_t> found;
    if (!look.holds[scheme])
        return found;
    for (std::size_t i = 0; i < m_holders.size(); ++i) {
        const Holder& h = *m_holders[i];
        if (h.state == state &&
            Holds(*look.holds[scheme], h.process.Id(), h.process.CreationTime()))
            found.push_back(i);
    }
    return found;
}

// A holder ending now, or the capture program after its release, is listed for the scheme.
bool SoakRun::Leaving(const Look& look, std::size_t scheme) const {
    return !HoldersIn(look, scheme, State::Stopping).empty() ||
           !HoldersIn(look, scheme, State::Lingering).empty();
}

// Where an edit has one outcome that the rules decide. Not the scheme a holder is leaving (the
// old one of a switch, which live holders still hold): its release does not look again. Nor a
// scheme that a holder ending now holds, for the same reason.
bool SoakRun::Editable(const Look& look, std::size_t scheme) const {
    if (Leaving(look, scheme))
        return false;
    return IsEqualGUID(look.active, m_machine.Schemes()[scheme].id) ||
           HoldersIn(look, scheme, State::Live).empty();
}

// Whether an edit of the active scheme now has an outcome the rules decide. A holder's cycle reads
// the schemes before it takes the lock, then writes every value of the scheme it holds: a cycle
// that has read an edit not taken over yet, or a switch it has not followed yet, writes over an
// edit made meanwhile without reading it, as one holder would, lock or no lock.
bool SoakRun::ActiveSettled(const Look& look) const {
    const std::size_t active = m_machine.IndexOf(look.active);
    if (std::any_of(m_pending.begin(), m_pending.end(),
                    [&](const PendingEdit& p) { return p.scheme == active; }))
        return false;
    return std::none_of(m_holders.begin(), m_holders.end(), [&](const auto& h) {
        return h->state == State::Live && h->tookOver && h->scheme != active;
    });
}

// Once another process has given the lock up, it is seen here first.
bool SoakRun::BusyNow() {
    if (!m_busy)
        return false;
    if (!m_busy->process.Exited())
        return true;
    const DWORD code = m_busy->process.ExitCode();
    if (code != kProgramDone)
        throw std::runtime_error("busy process " + std::to_string(m_busy->number) +
                                 " ended with exit code " + std::to_string(code));
    m_lockFreeSince = GetTickCount64();
    Say("lock free again (busy process " + std::to_string(m_busy->number) + " ended)");
    m_busy.reset();
    return false;
}

ULONGLONG SoakRun::BusyLeftMs() const {
    const ULONGLONG now = GetTickCount64();
    return m_busy && m_busy->freeAt > now ? m_busy->freeAt - now : 0;
}

// Whether h has held long enough to be let go: seen in the journal. A holder that started while
// the lock was busy and does not show in it once the lock is free is counted and let go all the
// same, so that what it does to the schemes is seen.
bool SoakRun::Holding(Holder& h) {
    if (h.tookOver || h.neverJoined)
        return true;
    if (!h.startedWhileBusy || BusyNow() || GetTickCount64() - m_lockFreeSince < kJoinPatienceMs)
        return false;
    h.neverJoined = true;
    ++m_figures.neverJoined;
    Say("holder " + std::to_string(h.number) + " never showed in the journal, " +
        Seconds(kJoinPatienceMs) + " after the lock was free again");
    return true;
}

std::string SoakRun::HolderList(const std::vector<std::size_t>& holders) const {
    std::string text;
    for (const std::size_t i : holders)
        text += (text.empty() ? "" : ", ") + std::to_string(m_holders[i]->number);
    return text;
}

std::wstring SoakRun::Bin(Arch arch) const {
    return arch == Arch::X64 ? m_options.x64Bin : m_options.x86Bin;
}

void SoakRun::Say(const std::string& text) const {
    const double at = static_cast<double>(GetTickCount64() - m_origin) / 1000.0;
    std::printf("[%6.2f] %s\n", at, text.c_str());
    std::fflush(stdout);
}

void SoakRun::CheckTime() const {
    if (m_origin != 0 && GetTickCount64() - m_origin > kRunLimitMs)
        throw std::runtime_error("the run took longer than " + std::to_string(kRunLimitMs / 1000) +
                                 " s");
}

} // namespace ksidle::soak
