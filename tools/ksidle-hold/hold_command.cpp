#include "hold_command.h"

#include "battery_watch.h"
#include "configuration_check.h"
#include "graph_schedule.h"
#include "held_plugin.h"
#include "hold_session.h"
#include "hold_stop.h"
#include "journal_consult.h"
#include "journal_view.h"
#include "power_reader.h"
#include "program_lists_view.h"
#include "release_verdict.h"
#include "scheme_watch.h"
#include "timeline.h"
#include "windows_policy.h"

#include "com_initialization.h"
#include "configuration.h"
#include "program_lists.h"
#include "pwr_manager_tool.h"
#include "recovery_run.h"
#include "text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace ksidle::hold {
namespace {

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "ksidle-hold: %s\n", message.c_str());
    return code;
}

// Every scheme listed before the plug-in, with its values where they can be read.
// Says so of every configured opt-in setting that a scheme does not carry.
void SayNotCarried(const SchemeHistory& h, ValueMask configured) {
    for (std::size_t s = 0; s < kIdleSettingCount; ++s) {
        const auto setting = static_cast<IdleSetting>(s);
        const bool configuredHere = Holds(configured, PowerSource::Ac, setting) ||
                                    Holds(configured, PowerSource::Dc, setting);
        const bool carried = !(Holds(h.notHeld, PowerSource::Ac, setting) &&
                               Holds(configured, PowerSource::Ac, setting)) &&
                             !(Holds(h.notHeld, PowerSource::Dc, setting) &&
                               Holds(configured, PowerSource::Dc, setting));
        if (kIdleSettings[s].optIn && configuredHere && !carried)
            std::printf("%s does not carry %s: not held there\n", SchemeTitle(h).c_str(),
                        kIdleSettings[s].label);
    }
}

SchemeHistories ReadEveryScheme(const PowerReader& reader, ValueMask optInConfigured) {
    SchemeHistories histories;
    for (const GUID& scheme : reader.Schemes()) {
        SchemeHistory& h = HistoryOf(histories, reader, scheme);
        if (auto values = reader.Read(scheme, &h.notHeld)) {
            h.before = *values;
            h.beforeKnown = true;
            SayNotCarried(h, optInConfigured);
        }
    }
    std::fflush(stdout);
    return histories;
}

// What keeps the module from holding the configuration as it stands, on standard error before
// the hold.
void WarnOfConfiguration(const ConfigurationReading& reading, const ProgramLists& lists) {
    for (const std::vector<std::string>& warnings :
         {ConfigurationWarnings(reading, OtherValueNames(), OtherPolicyValueNames()),
          ProgramListWarnings(lists)})
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "ksidle-hold: warning: %s\n", warning.c_str());
    std::fflush(stderr);
}

// A scheme that can no longer be read and is no longer listed was deleted during the hold.
bool DeletedDuringHold(const SchemeHistory& h, const std::vector<GUID>& remaining) {
    return !h.afterKnown && std::none_of(remaining.begin(), remaining.end(),
                                         [&](const GUID& s) { return GuidsEqual(s, h.scheme); });
}

// What the hold saw until its end.
struct HoldSeen {
    bool heldHere = false; // the module held in this process at some time
    std::string heldKey;   // the scheme last seen holding the configured values
    // At the end the machine ran on battery, where the configuration holds nothing: the release
    // had nothing to give back and activated no scheme.
    bool nothingHeldOnBattery = false;
};

// One hold, from the schemes before the plug-in to the verdict on what its release left.
class HoldCommand {
public:
    explicit HoldCommand(const HoldOptions& options) : m_options(options) {}
    HoldCommand(const HoldCommand&) = delete;
    HoldCommand& operator=(const HoldCommand&) = delete;

    int Run();

private:
    // Each returns the exit code of a failure that ends the command, or nothing.
    std::optional<int> OpenPowerPolicy();
    std::optional<int> ReadSchemesBefore();
    // The configuration and the journal as the module finds them when the plug-in is created,
    // moments later.
    void ConsultBeforeHold();
    // Whether the program lists let this program hold, said when they have a say.
    void DecideThisProgram();
    std::optional<int> CreatePlugin(HeldPlugin& plugin);
    HoldSeen HoldUntilStopped(const HeldPlugin& plugin);
    // The active scheme after the release.
    std::optional<GUID> Release(HeldPlugin& plugin);

    int Judge(const std::optional<GUID>& endScheme, const HoldSeen& seen);
    // Prints each scheme's table; returns the worst verdict, and the first holder that still
    // holds a scheme.
    SchemeVerdict JudgeSchemes(const JournalView& after, bool heldHere, ValueMask overridden,
                               std::optional<HolderEntry>& stillHolding);
    // What the release left of a scheme, and the live holder that still holds it.
    std::optional<HolderEntry> NoteAfterRelease(SchemeHistory& h, const JournalView& after,
                                                bool heldHere);

    bool WhileRunning() const { return m_reading.mode[kHoldWhileRunning].held == 1; }
    GoneGivenBack WhenGoneGivenBack() const {
        return !m_program.holds ? GoneGivenBack::Never
               : WhileRunning() ? GoneGivenBack::AtFirstRun
                                : GoneGivenBack::AtCreation;
    }

    const HoldOptions& m_options;
    // Bound as the module binds it: the schemes and the journal are read through it.
    tools::PowerPolicyLibrary m_library;
    PowerReader m_reader;
    SchemeHistories m_histories;
    GUID m_startScheme{};     // active before the plug-in
    SchemeValues m_startSeen; // its values then, as read
    ConfigurationReading m_reading;
    ProgramLists m_lists;
    ProgramDecision m_program; // whether the module in this program holds
    std::optional<BatteryWatch> m_battery;
    JournalView m_journalBefore;
    // A journal that could not be consulted before the hold is looked at once it has ended.
    bool m_lookAfterRelease = false;
};

int HoldCommand::Run() {
    if (const std::optional<int> failed = OpenPowerPolicy())
        return *failed;
    if (const std::optional<int> failed = ReadSchemesBefore())
        return *failed;
    ConsultBeforeHold();
    HeldPlugin plugin;
    if (const std::optional<int> failed = CreatePlugin(plugin))
        return *failed;
    const HoldSeen seen = HoldUntilStopped(plugin);
    const std::optional<GUID> endScheme = Release(plugin);
    return Judge(endScheme, seen);
}

std::optional<int> HoldCommand::OpenPowerPolicy() {
    std::string error;
    if (!m_library.Load(error) || !m_reader.Open(m_library, error))
        return Fail(kExitPowerPolicy, error);
    // Without all ten entry points the module binds nothing and so holds nothing: no hold to
    // judge, and no journal to consult.
    if (!m_library.ServesTheModule(error))
        return Fail(kExitPowerPolicy, error + "; the module holds nothing with it");
    return std::nullopt;
}

std::optional<int> HoldCommand::ReadSchemesBefore() {
    const std::optional<GUID> active = m_reader.ActiveScheme();
    if (!active)
        return Fail(kExitPowerPolicy, "the power-policy library cannot tell the active scheme");
    m_startScheme = *active;
    // The configured opt-in settings are the only ones read, and their numbers stand for the
    // others.
    {
        const ConfigurationReading reading = ReadConfiguration(ReadScope::Settings);
        m_reader.ReadHeldValues(reading.optInConfigured, SchemeValues{reading.ac, reading.dc});
        m_histories = ReadEveryScheme(m_reader, reading.optInConfigured);
    }
    const SchemeHistory& start = HistoryOf(m_histories, m_reader, m_startScheme);
    if (!start.beforeKnown)
        return Fail(kExitPowerPolicy, "cannot read the idle values of the active scheme");
    m_startSeen = start.before;
    Say("active scheme: %s", SchemeTitle(start));
    return std::nullopt;
}

void HoldCommand::ConsultBeforeHold() {
    m_reading = ReadConfiguration();
    DecideThisProgram();
    // Before the plug-in, so that the power source is told by its first look.
    m_battery.emplace(m_reading.mode, m_program.holds);
    m_journalBefore = ViewJournal(m_library.Api());
    m_lookAfterRelease = !m_journalBefore.Consulted();
    SayWhyNotConsulted(m_journalBefore, JournalLook::BeforeHold);
    SayIfLeftToANewerVersion(m_journalBefore, HistoryOf(m_histories, m_reader, m_startScheme));
    for (auto& [key, h] : m_histories)
        TakeOwnValuesFromJournal(m_journalBefore, h, JournalLook::BeforeHold, WhenGoneGivenBack());
    WarnOfConfiguration(m_reading, m_lists);
}

void HoldCommand::DecideThisProgram() {
    m_lists = ReadProgramLists();
    const std::wstring self = ThisProgramName();
    m_program = DecideProgram(m_lists, self);
    const std::string rule = RuleText(m_lists, m_program.rule);
    if (!m_program.holds)
        Say("this program (%s) does not hold: %s; the module in it holds nothing, writes nothing "
            "and makes no power-policy call",
            Utf8(self), rule);
    else if (m_program.rule != ProgramRule::NoList)
        Say("this program (%s) holds: %s", Utf8(self), rule);
}

std::optional<int> HoldCommand::CreatePlugin(HeldPlugin& plugin) {
    std::string how;
    std::string error;
    const ExitCode created = plugin.Create(m_options, how, error);
    if (created != kExitRestored)
        return Fail(created, error);
    Say("plug-in created %s; holding %s", how,
        m_options.seconds ? "for " + std::to_string(*m_options.seconds) + " s"
                          : std::string("until Enter or Ctrl+C"));
    return std::nullopt;
}

HoldSeen HoldCommand::HoldUntilStopped(const HeldPlugin& plugin) {
    const ULONGLONG createdAt = GetTickCount64();
    const ULONGLONG deadline = m_options.seconds ? createdAt + 1000ULL * *m_options.seconds : ~0ULL;
    GraphSchedule graph(m_options, createdAt, m_reading.mode, m_program.holds);
    SchemeWatch watch(m_reader, m_histories, m_startScheme, m_startSeen,
                      SchemeValues{m_reading.ac, m_reading.dc});
    for (bool stopped = false;;) {
        // The power source first: it says why the values that follow change.
        m_battery->Look();
        watch.Look();
        const ULONGLONG now = GetTickCount64();
        if (stopped || now >= deadline)
            break;
        if (graph.Due(now)) {
            graph.Notify(plugin);
            continue; // what the notification changes is read at once
        }
        const ULONGLONG wait =
            std::min<ULONGLONG>({m_options.intervalMs, deadline - now, graph.Until(now)});
        // Stopped: one more look, so that the verdict starts from what the release found.
        stopped = WaitForStop(static_cast<DWORD>(wait));
    }
    return {graph.HeldHere(), watch.HeldKey(), m_battery->HoldsNothing()};
}

std::optional<GUID> HoldCommand::Release(HeldPlugin& plugin) {
    plugin.Release();
    Say("plug-in released");
    const std::optional<GUID> endScheme = m_reader.ActiveScheme();
    if (endScheme)
        Say("active scheme: %s", SchemeTitle(HistoryOf(m_histories, m_reader, *endScheme)));
    return endScheme;
}

int HoldCommand::Judge(const std::optional<GUID>& endScheme, const HoldSeen& seen) {
    // A holder that ends while another one still holds the scheme writes nothing to it: the
    // other one gives the values back when it ends.
    const JournalView journal = ViewJournal(m_library.Api());
    if (!journal.Consulted())
        SayWhyNotConsulted(journal, JournalLook::AfterRelease);
    std::optional<HolderEntry> stillHolding;
    // The values the module did not write, and which are the policy's in effect.
    const ValueMask overridden = m_reader.PolicyOverrides().value_or(0);
    SchemeVerdict verdict = JudgeSchemes(journal, seen.heldHere, overridden, stillHolding);
    PrintPolicyOverrides(overridden);
    const bool activeKept = endScheme && PwrManagerTool::FormatGuid(*endScheme) == seen.heldKey;
    verdict =
        std::max(verdict, seen.nothingHeldOnBattery
                              ? PrintActiveSchemeLeftOnBattery()
                              : PrintActiveSchemeVerdict(activeKept, stillHolding.has_value()));
    if (!CheckValuesInEffect(m_reader, endScheme, overridden))
        verdict = SchemeVerdict::NotRestored;
    return PrintOutcome(verdict, stillHolding, m_lookAfterRelease, m_program.holds);
}

SchemeVerdict HoldCommand::JudgeSchemes(const JournalView& after, bool heldHere,
                                        ValueMask overridden,
                                        std::optional<HolderEntry>& stillHolding) {
    SchemeVerdict verdict = SchemeVerdict::Restored;
    const std::vector<GUID> remaining = m_reader.Schemes();
    const std::string startKey = PwrManagerTool::FormatGuid(m_startScheme);
    for (auto& [key, h] : m_histories) {
        if (!h.wasActive && key != startKey)
            continue;
        const std::optional<HolderEntry> other = NoteAfterRelease(h, after, heldHere);
        const SchemeVerdict scheme = PrintVerdict(h, DeletedDuringHold(h, remaining), overridden);
        if (scheme == SchemeVerdict::StillHeld && !stillHolding)
            stillHolding = other;
        verdict = std::max(verdict, scheme);
    }
    return verdict;
}

std::optional<HolderEntry> HoldCommand::NoteAfterRelease(SchemeHistory& h, const JournalView& after,
                                                         bool heldHere) {
    if (auto values = m_reader.Read(h.scheme)) {
        h.after = *values;
        h.afterKnown = true;
    }
    if (m_lookAfterRelease)
        TakeOwnValuesFromJournal(after, h, JournalLook::AfterRelease, WhenGoneGivenBack());
    const std::optional<HolderEntry> other = OtherHolder(after, h.scheme);
    if (other)
        h.heldByOther = other->written;
    // A hold that never held gave nothing back: what holders that are gone left held is still
    // theirs, not this hold's.
    if (!heldHere)
        h.leftByGone = WrittenByGone(m_journalBefore, h.scheme);
    return other;
}

} // namespace

int HoldAndJudge(const HoldOptions& options) {
    ListenForStop(!options.seconds);
    const ComInitialization com(COINIT_MULTITHREADED);
    return HoldCommand(options).Run();
}

} // namespace ksidle::hold
