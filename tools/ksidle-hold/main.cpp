// ksidle-hold: holds one plug-in the way a capture device's proxy filter does and shows what
// the power manager does to the power schemes meanwhile.

#include "text.h"
#include "configuration_check.h"
#include "hold_options.h"
#include "hold_session.h"
#include "held_plugin.h"
#include "journal_commands.h"
#include "journal_view.h"
#include "power_reader.h"
#include "verify_command.h"

#include "com_initialization.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "pwr_manager_tool.h"
#include "program_support.h"
#include "running_state.h"
#include "unique_resource.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

using namespace ksidle;
using namespace ksidle::hold;

namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

// Enter on standard input ends the hold; end of input does not (a closed stdin then relies on
// --seconds or Ctrl+C).
DWORD WINAPI WaitForEnter(LPVOID) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n' || c == '\r') {
            SetEvent(g_stop);
            break;
        }
    }
    return 0;
}

void Say(const char* format, const std::string& a = {}, const std::string& b = {}) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::printf("%02u:%02u:%02u.%03u  ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::printf(format, a.c_str(), b.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

std::string SchemeTitle(const SchemeHistory& h) {
    return h.name + " " + PwrManagerTool::FormatGuid(h.scheme);
}

// Prints every value of the active scheme that differs from what was seen last.
void ReportChanges(const SchemeHistory& h, const SchemeValues& last, const SchemeValues& now) {
    for (IdleSetting s : kSchemeOrder) {
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const DWORD was = FieldOf(source == PowerSource::Ac ? last.ac : last.dc, s);
            const DWORD is = FieldOf(source == PowerSource::Ac ? now.ac : now.dc, s);
            if (was != is)
                Say("%s: %s", h.name,
                    ValueLabelOf(s, source) + " " + std::to_string(was) + " -> " +
                        std::to_string(is));
        }
    }
}

// What the module shows of this process in the table of the processes that hold only while a
// plug-in runs; nothing when it shows none.
std::optional<RunningState> OwnRunningState() {
    const HolderId self = CurrentHolder();
    for (const RunningStateNote& note : ReadRunningStates())
        if (note.process == self)
            return note.state;
    return std::nullopt;
}

// The graph's Run and Stop at the times the options say, each said in the timeline. Without
// --run-after the graph runs from the creation (the plug-in's creation sends Run).
class GraphSchedule {
public:
    GraphSchedule(const HoldOptions& options, ULONGLONG created, const HoldMode& mode)
        : m_mode(mode), m_running(options.RunsAtCreation()), m_ran(m_running) {
        for (const unsigned s : options.runAfter)
            m_changes.push_back(created + 1000ULL * s);
        for (const unsigned s : options.stopAfter)
            m_changes.push_back(created + 1000ULL * s);
        // They take turns (ParseArguments): in time order, each flips the graph's state.
        std::sort(m_changes.begin(), m_changes.end());
        if (!m_changes.empty() && !WhileRunning())
            Say("m_holdWhileRunning is 0: the module holds from the creation to the release, "
                "whatever the graph does");
    }

    bool Due(ULONGLONG now) const { return now >= Next(); }
    ULONGLONG Until(ULONGLONG now) const { return Next() > now ? Next() - now : 0; }

    void Notify(const HeldPlugin& plugin) {
        ++m_done;
        m_running = !m_running;
        const ULONGLONG now = GetTickCount64();
        if (m_running) {
            const bool cancels = WhileRunning() && ReleasePending(now);
            m_ran = true;
            plugin.Notify(true);
            if (!WhileRunning())
                Say("Run: the graph runs");
            else if (cancels)
                Say("Run: the graph runs again within the release delay: the pending release is "
                    "cancelled, and the hold goes on");
            else
                Say("Run: the graph runs; the hold starts");
            return;
        }
        plugin.Notify(false);
        if (!WhileRunning()) {
            Say("Stop: the graph stops");
            return;
        }
        const DWORD delay = m_mode[kReleaseDelayMs].held;
        m_releaseAt = now + delay;
        Say("Stop: the graph stops; the hold ends after the release delay of %s ms, at %s, "
            "unless the graph runs again first",
            std::to_string(delay), ClockTextIn(delay));
    }

    // Whether the module held in this process at any time: from the creation by default, in
    // the mode only once the graph ran.
    bool HeldHere() const { return !WhileRunning() || m_ran; }

private:
    static constexpr ULONGLONG kNever = ~0ULL;
    bool WhileRunning() const { return m_mode[kHoldWhileRunning].held == 1; }
    // Whether the hold is inside its release delay: as the module shows it, or else as the
    // last Stop and the delay make it.
    bool ReleasePending(ULONGLONG now) const {
        if (const std::optional<RunningState> state = OwnRunningState())
            return *state != RunningState::NothingRuns;
        return now < m_releaseAt;
    }
    ULONGLONG Next() const { return m_done < m_changes.size() ? m_changes[m_done] : kNever; }

    // The local time of day `ms` from now, as the timeline prints it.
    static std::string ClockTextIn(DWORD ms) {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER ticks{};
        ticks.LowPart = now.dwLowDateTime;
        ticks.HighPart = now.dwHighDateTime;
        ticks.QuadPart += 10000ULL * ms; // 100 ns units
        const FILETIME later{ticks.LowPart, ticks.HighPart};
        FILETIME local;
        SYSTEMTIME t;
        FileTimeToLocalFileTime(&later, &local);
        FileTimeToSystemTime(&local, &t);
        char text[32];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond,
                      t.wMilliseconds);
        return text;
    }

    HoldMode m_mode;
    bool m_running;
    bool m_ran;                       // the graph ran at some time
    std::vector<ULONGLONG> m_changes; // when the graph runs or stops, in time order
    std::size_t m_done = 0;           // of m_changes
    ULONGLONG m_releaseAt = 0;        // the tick at which the last Stop's release delay ends
};

const char* VerdictText(Verdict v) {
    switch (v) {
    case Verdict::Restored:
        return "restored";
    case Verdict::KeptEdit:
        return "kept the value set during the hold";
    case Verdict::StillHeld:
        return "still held by another holder";
    case Verdict::LeftByGone:
        return "left held by a holder that is gone, not by this hold";
    case Verdict::Undone:
        return "undone: the value set during the hold was written over";
    default:
        return "NOT restored";
    }
}

// Every edit seen during the hold, and what became of it.
void PrintEdits(const std::vector<ValueVerdict>& verdicts) {
    for (const ValueVerdict& v : verdicts) {
        if (v.verdict == Verdict::KeptEdit)
            std::printf("  edit kept: %s %lu\n", v.label.c_str(),
                        static_cast<unsigned long>(v.after));
        else if (v.verdict == Verdict::Undone)
            std::printf("  edit undone: %s %lu, set during the hold, is %lu again\n",
                        v.label.c_str(), static_cast<unsigned long>(*v.edit),
                        static_cast<unsigned long>(v.after));
    }
}

// The worst of one scheme's values: NOT restored over still held over left held by a holder
// that is gone (in a hold that never held) over restored.
enum class SchemeVerdict { Restored, LeftByGone, StillHeld, NotRestored };

// The number columns fit any DWORD, ten digits, with two spaces at least before each.
constexpr int kLabelWidth = 28;
constexpr int kNumberWidth = 12;

// Prints the before/during/after table of one scheme. A scheme that is no longer listed was
// deleted during the hold: it has no values left to restore.
SchemeVerdict PrintVerdict(const SchemeHistory& h, bool deleted) {
    std::printf("\n%s%s\n", SchemeTitle(h).c_str(),
                h.wasActive ? "" : " (not active during the hold)");
    if (deleted) {
        std::printf("  deleted during the hold: nothing left to restore\n");
        return SchemeVerdict::Restored;
    }
    if (!h.afterKnown) {
        std::printf("  NOT restored: the scheme can no longer be read\n");
        return SchemeVerdict::NotRestored;
    }
    if (!h.beforeKnown) {
        std::printf("  created during the hold: nothing to restore\n");
        return SchemeVerdict::Restored;
    }
    std::printf("  %-*s%*s%*s%*s  %s\n", kLabelWidth, "value", kNumberWidth, "before", kNumberWidth,
                "during", kNumberWidth, "after", "verdict");
    SchemeVerdict verdict = SchemeVerdict::Restored;
    const std::vector<ValueVerdict> verdicts = Judge(h);
    for (const ValueVerdict& v : verdicts) {
        std::printf("  %-*s%*lu%*lu%*lu  %s\n", kLabelWidth, v.label.c_str(), kNumberWidth,
                    static_cast<unsigned long>(v.before), kNumberWidth,
                    static_cast<unsigned long>(v.during), kNumberWidth,
                    static_cast<unsigned long>(v.after), VerdictText(v.verdict));
        SchemeVerdict value = SchemeVerdict::Restored;
        if (v.verdict == Verdict::NotRestored || v.verdict == Verdict::Undone)
            value = SchemeVerdict::NotRestored;
        else if (v.verdict == Verdict::StillHeld)
            value = SchemeVerdict::StillHeld;
        else if (v.verdict == Verdict::LeftByGone)
            value = SchemeVerdict::LeftByGone;
        verdict = std::max(verdict, value);
    }
    PrintEdits(verdicts);
    return verdict;
}

// The platform applies what is written into the active scheme only when the scheme is activated:
// values given back but not put into effect leave the processor running as held. Checked where
// the library can tell; false when the values in effect are not the active scheme's.
bool CheckValuesInEffect(const PowerReader& reader, const std::optional<GUID>& active) {
    if (!reader.TellsValuesInEffect()) {
        std::printf("values in effect: not checked (no public call of Windows reads them); the "
                    "verdict checks the stored values\n");
        return true;
    }
    const auto inEffect = reader.ReadInEffect();
    const auto stored = active ? reader.Read(*active) : std::nullopt;
    if (!inEffect || !stored) {
        std::printf("values in effect: NOT known: the library could not tell them\n");
        return false;
    }
    bool same = true;
    for (IdleSetting s : kSchemeOrder) {
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const DWORD is = FieldOf(source == PowerSource::Ac ? inEffect->ac : inEffect->dc, s);
            const DWORD want = FieldOf(source == PowerSource::Ac ? stored->ac : stored->dc, s);
            if (is == want)
                continue;
            if (same)
                std::printf("values in effect: NOT those the active scheme stores (it was not "
                            "activated since they were written):\n");
            same = false;
            std::printf("  %-*s in effect %*lu, stored %*lu\n", kLabelWidth,
                        ValueLabelOf(s, source).c_str(), kNumberWidth,
                        static_cast<unsigned long>(is), kNumberWidth,
                        static_cast<unsigned long>(want));
        }
    }
    if (same)
        std::printf("values in effect: those the active scheme stores, as expected\n");
    return same;
}

// When the journal is looked at: a scheme's own values are taken from it before the hold, or,
// when it could not be consulted then, after the release.
enum class JournalLook { BeforeHold, AfterRelease };

// A scheme that another holder already holds, or that a holder which is gone left held: its own
// values are the journal's, not what it holds now.
// whileRunning: the module holds only while the graph runs (m_holdWhileRunning 1), and so
// gives back what holders that are gone left held when the graph first runs, not at the
// creation.
void TakeOwnValuesFromJournal(const JournalView& journal, SchemeHistory& h, JournalLook look,
                              bool whileRunning) {
    const RecordView* view = journal.Find(h.scheme);
    if (view == nullptr || !h.beforeKnown)
        return;
    const std::optional<SchemeValues> own = OwnValues(*view);
    if (!own)
        return;
    h.before = *own;
    const RecoveredRecord& recovery = view->recovery;
    for (const HolderEntry& holder : recovery.alive)
        h.writtenByOthers.push_back(holder.written);
    if (recovery.outcome == RecordOutcome::StillHeld)
        Say("journal: %s is held by %s too; its own values are the journal's", h.name,
            HoldersText(recovery.alive));
    else if (look == JournalLook::BeforeHold && journal.state != tools::JournalState::ReadOnly)
        Say(whileRunning ? "journal: %s was left held by %s, gone; the module gives its values "
                           "back when the graph first runs, or at the release if it never does"
                         : "journal: %s was left held by %s, gone; the module gives its values "
                           "back first",
            h.name, HoldersText(recovery.gone));
    else
        Say("journal: %s was left held by %s, gone; its own values are the journal's", h.name,
            HoldersText(recovery.gone));
}

// A scheme whose record only a newer version reads is that version's: the module writes nothing
// into it while the record is there.
void SayIfLeftToANewerVersion(const JournalView& journal, const SchemeHistory& h) {
    const NewerRecordLeft* left = journal.FindNewer(h.scheme);
    if (left == nullptr)
        return;
    std::string holders;
    if (!left->alive.empty())
        holders = HoldersText(left->alive) + " (alive)";
    if (!left->gone.empty())
        holders += (holders.empty() ? "" : ", ") + HoldersText(left->gone) + " (gone)";
    Say("journal: %s has %s; the module leaves the scheme to that version and holds nothing "
        "there, until another scheme is switched to",
        h.name, NewerRecordTitle(*left) + (holders.empty() ? "" : ", held by " + holders));
}

// A hold that the module cannot record: should this process end without its release, nothing
// gives the values back.
constexpr char kCrashNotMended[] =
    "; a crash or kill of this hold would leave the values held, and no recovery would give "
    "them back";

// A journal that cannot be used as holders use it: the verdict can judge only by what it shows.
void SayWhyNotConsulted(const JournalView& journal, JournalLook look) {
    if (journal.state == tools::JournalState::ReadOnly ||
        journal.state == tools::JournalState::Uncreatable)
        Say("journal: %s: the module cannot record its hold there and holds as if there were "
            "none%s",
            journal.error, look == JournalLook::BeforeHold ? kCrashNotMended : "");
    else if (!journal.Consulted() && look == JournalLook::BeforeHold && !journal.lockKept)
        Say("journal: could not be consulted before the hold: %s; the values seen count as the "
            "schemes' own%s",
            journal.error, kCrashNotMended);
    else if (!journal.Consulted())
        Say(look == JournalLook::BeforeHold
                ? "journal: could not be consulted before the hold: %s; the values seen count as "
                  "the schemes' own"
                : "journal: could not be consulted after the release: %s",
            journal.error);
}

// After the release: which live holder still holds the scheme, and what it writes there.
std::optional<HolderEntry> OtherHolder(const JournalView& journal, const GUID& scheme) {
    const RecordView* view = journal.Find(scheme);
    if (view == nullptr || view->recovery.alive.empty())
        return std::nullopt;
    return view->recovery.alive.front();
}

// What the holders that are gone wrote into the scheme, as the journal had it.
std::vector<SchemeValues> WrittenByGone(const JournalView& journal, const GUID& scheme) {
    std::vector<SchemeValues> written;
    if (const RecordView* view = journal.Find(scheme))
        for (const HolderEntry& holder : view->recovery.gone)
            written.push_back(holder.written);
    return written;
}

// --config: what a hold would take, read as the module reads it.
int ShowConfiguration() {
    const ConfigurationReport report =
        ReportConfiguration(ReadConfiguration(), OtherValueNames(), OtherPolicyValueNames());
    for (const std::string& line : report.lines)
        std::printf("%s\n", line.c_str());
    return report.allUsed ? kExitRestored : kExitValueNotUsed;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "ksidle-hold: %s\n", message.c_str());
    return code;
}

// Schemes are keyed by the same braced upper-case text that the module keys its own by.
SchemeHistory& HistoryOf(std::map<std::string, SchemeHistory>& all, const PowerReader& reader,
                         const GUID& scheme) {
    const std::string key = PwrManagerTool::FormatGuid(scheme);
    auto it = all.find(key);
    if (it == all.end()) {
        SchemeHistory h;
        h.scheme = scheme;
        h.name = reader.FriendlyName(scheme);
        it = all.emplace(key, h).first;
    }
    return it->second;
}

// What the hold saw of the active scheme, and every edit of any scheme, noted once.
class Watch {
public:
    Watch(const PowerReader& reader, std::map<std::string, SchemeHistory>& histories,
          const GUID& start, const SchemeValues& startSeen, const SchemeValues& configured)
        : m_reader(reader), m_histories(histories), m_configured(configured),
          m_lastKey(PwrManagerTool::FormatGuid(start)), m_heldKey(m_lastKey), m_last(startSeen) {}

    void Look() {
        if (const auto active = m_reader.ActiveScheme()) {
            SchemeHistory& h = HistoryOf(m_histories, m_reader, *active);
            const std::string key = PwrManagerTool::FormatGuid(*active);
            if (key != m_lastKey) {
                Say("active scheme: %s", SchemeTitle(h));
                m_lastKey = key;
                m_last = h.beforeKnown ? h.before : h.during;
            }
            if (const auto values = m_reader.Read(*active)) {
                ReportChanges(h, m_last, *values);
                m_last = *values;
                Observe(h, *values, m_configured);
                if (*values == m_configured)
                    m_heldKey = key;
            }
        }
        // Edits may land in any scheme; the module leaves those of inactive schemes alone.
        for (auto& [key, h] : m_histories) {
            if (key != m_lastKey)
                if (const auto values = m_reader.Read(h.scheme))
                    NoteEdits(h, *values, m_configured);
        }
    }

    // The scheme last seen holding the configured values.
    const std::string& HeldKey() const { return m_heldKey; }

private:
    const PowerReader& m_reader;
    std::map<std::string, SchemeHistory>& m_histories;
    SchemeValues m_configured;
    std::string m_lastKey; // the scheme last seen active
    std::string m_heldKey;
    SchemeValues m_last; // its values as last seen
};

int Hold(const HoldOptions& options) {
    PowerReader reader;
    std::string error;
    if (!reader.Open(error))
        return Fail(kExitPowerPolicy, error);
    // Without all ten entry points the module binds nothing and so holds nothing: no hold to
    // judge, and no journal to consult.
    tools::PowerPolicyLibrary library;
    if (!library.Open(error))
        return Fail(kExitPowerPolicy, error + "; the module holds nothing with it");
    const auto startScheme = reader.ActiveScheme();
    if (!startScheme)
        return Fail(kExitPowerPolicy, "the power-policy library cannot tell the active scheme");

    std::map<std::string, SchemeHistory> histories;
    for (const GUID& scheme : reader.Schemes()) {
        SchemeHistory& h = HistoryOf(histories, reader, scheme);
        if (auto values = reader.Read(scheme)) {
            h.before = *values;
            h.beforeKnown = true;
        }
    }
    SchemeHistory& start = HistoryOf(histories, reader, *startScheme);
    if (!start.beforeKnown)
        return Fail(kExitPowerPolicy, "cannot read the idle values of the active scheme");
    const SchemeValues startSeen = start.before;
    Say("active scheme: %s", SchemeTitle(start));
    // Read as the module reads it when the plug-in is created, moments later.
    const ConfigurationReading reading = ReadConfiguration();
    const bool whileRunning = reading.mode[kHoldWhileRunning].held == 1;
    const JournalView journalBefore = ViewJournal(library.Api());
    // A journal that could not be consulted before the hold is looked at once it has ended.
    const bool lookAfterRelease = !journalBefore.Consulted();
    SayWhyNotConsulted(journalBefore, JournalLook::BeforeHold);
    SayIfLeftToANewerVersion(journalBefore, start);
    for (auto& [key, h] : histories)
        TakeOwnValuesFromJournal(journalBefore, h, JournalLook::BeforeHold, whileRunning);

    const SchemeValues configured{reading.ac, reading.dc};
    for (const std::string& warning :
         ConfigurationWarnings(reading, OtherValueNames(), OtherPolicyValueNames()))
        std::fprintf(stderr, "ksidle-hold: warning: %s\n", warning.c_str());
    std::fflush(stderr);

    HeldPlugin plugin;
    std::string how;
    const ExitCode created = plugin.Create(options, how, error);
    if (created != kExitRestored)
        return Fail(created, error);
    Say("plug-in created %s; holding %s", how,
        options.seconds ? "for " + std::to_string(*options.seconds) + " s"
                        : std::string("until Enter or Ctrl+C"));

    const ULONGLONG createdAt = GetTickCount64();
    const ULONGLONG deadline = options.seconds ? createdAt + 1000ULL * *options.seconds : ~0ULL;
    GraphSchedule graph(options, createdAt, reading.mode);
    Watch watch(reader, histories, *startScheme, startSeen, configured);
    for (bool stopped = false;;) {
        watch.Look();
        const ULONGLONG now = GetTickCount64();
        if (stopped || now >= deadline)
            break;
        if (graph.Due(now)) {
            graph.Notify(plugin);
            continue; // what the notification changes is read at once
        }
        const ULONGLONG wait =
            std::min<ULONGLONG>({options.intervalMs, deadline - now, graph.Until(now)});
        // Stopped: one more look, so that the verdict starts from what the release found.
        stopped = WaitForSingleObject(g_stop, static_cast<DWORD>(wait)) == WAIT_OBJECT_0;
    }

    plugin.Release();
    Say("plug-in released");
    const auto endScheme = reader.ActiveScheme();
    if (endScheme)
        Say("active scheme: %s", SchemeTitle(HistoryOf(histories, reader, *endScheme)));

    // A holder that ends while another one still holds the scheme writes nothing to it: the
    // other one gives the values back when it ends.
    const JournalView journal = ViewJournal(library.Api());
    if (!journal.Consulted())
        SayWhyNotConsulted(journal, JournalLook::AfterRelease);
    SchemeVerdict verdict = SchemeVerdict::Restored;
    std::optional<HolderEntry> stillHolding;
    const std::vector<GUID> remaining = reader.Schemes();
    for (auto& [key, h] : histories) {
        if (!h.wasActive && key != PwrManagerTool::FormatGuid(*startScheme))
            continue;
        if (auto values = reader.Read(h.scheme)) {
            h.after = *values;
            h.afterKnown = true;
        }
        if (lookAfterRelease)
            TakeOwnValuesFromJournal(journal, h, JournalLook::AfterRelease, whileRunning);
        const std::optional<HolderEntry> other = OtherHolder(journal, h.scheme);
        if (other)
            h.heldByOther = other->written;
        // A hold that never held gave nothing back: what holders that are gone left held is
        // still theirs, not this hold's.
        if (!graph.HeldHere())
            h.leftByGone = WrittenByGone(journalBefore, h.scheme);
        const GUID& id = h.scheme; // a structured binding cannot be captured
        const bool deleted =
            !h.afterKnown && std::none_of(remaining.begin(), remaining.end(),
                                          [&](const GUID& s) { return GuidsEqual(s, id); });
        const SchemeVerdict scheme = PrintVerdict(h, deleted);
        if (scheme == SchemeVerdict::StillHeld && !stillHolding)
            stillHolding = other;
        verdict = std::max(verdict, scheme);
    }
    // The module makes the scheme it held last active again: the one chosen during the hold.
    // A holder that is not the last leaves that to the last one.
    const bool activeKept = endScheme && PwrManagerTool::FormatGuid(*endScheme) == watch.HeldKey();
    if (activeKept)
        std::printf("\nactive scheme after release: the one held last, as expected\n");
    else if (stillHolding)
        std::printf("\nactive scheme after release: left to the holder that still holds\n");
    else {
        std::printf("\nactive scheme after release: NOT the one held last\n");
        verdict = SchemeVerdict::NotRestored;
    }
    if (!CheckValuesInEffect(reader, endScheme))
        verdict = SchemeVerdict::NotRestored;
    if (verdict == SchemeVerdict::NotRestored) {
        std::printf("verdict: NOT restored\n");
        return kExitNotRestored;
    }
    if (verdict == SchemeVerdict::StillHeld) {
        std::printf("verdict: still held by another holder (process %lu, %s), which gives the "
                    "values back when it ends\n",
                    static_cast<unsigned long>(stillHolding->id.processId),
                    Utf8(stillHolding->program).c_str());
        return kExitStillHeld;
    }
    if (verdict == SchemeVerdict::LeftByGone)
        std::printf("verdict: restored: the graph never ran, so the module held nothing; what a "
                    "holder that is gone left held is still held: run ksidle-hold --recover\n");
    else if (lookAfterRelease)
        std::printf("verdict: restored as far as could be seen: the hold journal could not be "
                    "consulted before the hold, so values a holder left held then count as the "
                    "schemes' own\n");
    else
        std::printf("verdict: restored\n");
    return kExitRestored;
}

} // namespace

int main() {
    const ParsedArguments parsed = ParseArguments(tools::CommandLineArguments());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "ksidle-hold: %s (see ksidle-hold --help)\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(UsageText(), stdout);
        return kExitRestored;
    }
    if (parsed.options.version) {
        std::printf("ksidle-hold %s\n", tools::ProgramVersion().c_str());
        return kExitRestored;
    }
    if (parsed.options.command == Command::Status)
        return ShowStatus(stdout, stderr);
    if (parsed.options.command == Command::Recover)
        return RecoverNow(stdout, stderr);
    if (parsed.options.command == Command::Config)
        return ShowConfiguration();
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (parsed.options.command == Command::Verify) {
        const ComInitialization com(COINIT_MULTITHREADED);
        return VerifyHold(parsed.options, g_stop);
    }
    if (!parsed.options.seconds) {
        // The thread runs on its own; its handle is not needed.
        const UniqueHandle waiter(CreateThread(nullptr, 0, WaitForEnter, nullptr, 0, nullptr));
    }
    const ComInitialization com(COINIT_MULTITHREADED);
    return Hold(parsed.options);
}
