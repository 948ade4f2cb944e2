#include "verify_command.h"

#include "configuration_check.h"
#include "deep_idle_meter.h"
#include "held_plugin.h"
#include "hold_session.h"
#include "journal_view.h"
#include "power_reader.h"

#include "configuration.h"
#include "idle_setting_table.h"
#include "pwr_manager_tool.h"
#include "recovery_run.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ksidle::hold {
namespace {

constexpr unsigned kDefaultSeconds = 5;
// A share while holding at or below this counts as deep idle kept away. At or below it even
// with nothing held, the machine shows too little deep idle for a hold to make a difference.
constexpr double kKeptAwayAtMostPercent = 1.0;
// How long the hold may take to be in place after the creation: longer than the module's
// two-second look, so that a hold put in place at the next look is still waited for.
constexpr ULONGLONG kPlaceTimeoutMs = 5000;
constexpr DWORD kPlacePollMs = 50;

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "ksidle-hold: %s\n", message.c_str());
    return code;
}

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// "61.2 %"
std::string PercentText(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", share);
    return text;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string SchemeName(const PowerReader& reader, const GUID& scheme) {
    const std::string name = reader.FriendlyName(scheme);
    return name.empty() ? PwrManagerTool::FormatGuid(scheme) : name;
}

// The power sources the processor may run on now: the one the system reports, or both when it
// reports neither.
std::vector<PowerSource> SourcesInUse() {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status))
        return {PowerSource::Ac, PowerSource::Dc};
    if (status.ACLineStatus == 1)
        return {PowerSource::Ac};
    if (status.ACLineStatus == 0)
        return {PowerSource::Dc};
    return {PowerSource::Ac, PowerSource::Dc};
}

// "AC idle disable is 0, configured 1; DC idle disable is 0, configured 1"
std::string Differences(const SchemeValues& seen, const SchemeValues& wanted, const char* what) {
    std::vector<std::string> differences;
    for (IdleSetting s : kSchemeOrder)
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const DWORD is = FieldOf(source == PowerSource::Ac ? seen.ac : seen.dc, s);
            const DWORD want = FieldOf(source == PowerSource::Ac ? wanted.ac : wanted.dc, s);
            if (is != want)
                differences.push_back(ValueLabelOf(s, source) + " is " + std::to_string(is) + ", " +
                                      what + " " + std::to_string(want));
        }
    return Joined(differences, "; ");
}

// One period of measurement: the share, or why there is none. Stopped: `stop` came first.
struct Measurement {
    std::optional<double> share;
    std::string error;
    bool stopped = false;
};

Measurement Measure(DeepIdleMeter& meter, unsigned seconds, HANDLE stop) {
    Measurement m;
    if (!meter.Start(m.error))
        return m;
    if (WaitForSingleObject(stop, 1000 * seconds) == WAIT_OBJECT_0) {
        m.stopped = true;
        return m;
    }
    m.share = meter.Finish(m.error);
    return m;
}

// Why the figure with nothing held is not of an unheld machine: the journal shows the active
// scheme held by another holder, or left held by one that is gone. Empty when it shows neither.
std::string HeldBeforeNote(const JournalView& journal, const GUID& scheme,
                           const std::string& name) {
    if (const RecordView* view = journal.Find(scheme)) {
        if (!view->recovery.alive.empty())
            return name + " is held by " + HoldersText(view->recovery.alive) + " already";
        if (!view->recovery.gone.empty())
            return name + " was left held by " + HoldersText(view->recovery.gone) +
                   ", gone (ksidle-hold --recover gives its values back)";
    }
    if (const NewerRecordLeft* left = journal.FindNewer(scheme)) {
        if (!left->alive.empty())
            return name + " is held by " + HoldersText(left->alive) + " already, under " +
                   NewerRecordTitle(*left);
        if (!left->gone.empty())
            return name + " was left held by " + HoldersText(left->gone) + ", gone, under " +
                   NewerRecordTitle(*left) + ", which only that version gives back";
    }
    return {};
}

// What the configuration holds that leaves deep idle allowed: idle disable 0 for a power source
// the processor may run on now.
std::vector<std::string> ConfigurationFindings(const SchemeValues& configured) {
    std::vector<std::string> findings;
    for (PowerSource source : SourcesInUse()) {
        const ProcessorIdleSettings& side =
            source == PowerSource::Ac ? configured.ac : configured.dc;
        if (FieldOf(side, kIdleDisable) != 0)
            continue;
        const IdleSettingInfo& setting = kIdleSettings[kIdleDisable];
        findings.push_back(
            std::string("the configuration holds idle disable 0 ") +
            (source == PowerSource::Ac ? "on mains (" : "on battery (") +
            Utf8(source == PowerSource::Ac ? setting.acValueName : setting.dcValueName) +
            "; ksidle-hold --config shows where it comes from)");
    }
    return findings;
}

// What keeps the active scheme from holding what the module holds: the configured values
// stored there and, where the library tells, in effect. Empty when it holds them.
std::string NotHeldFinding(const PowerReader& reader, const SchemeValues& configured) {
    const std::optional<GUID> active = reader.ActiveScheme();
    if (!active)
        return "the active scheme cannot be told";
    const std::string name = SchemeName(reader, *active);
    const std::optional<SchemeValues> stored = reader.Read(*active);
    if (!stored)
        return "the idle values of " + name + " cannot be read";
    if (*stored != configured)
        return name + " does not hold the configured values: " +
               Differences(*stored, configured, "configured");
    if (!reader.TellsValuesInEffect())
        return {};
    const std::optional<SchemeValues> inEffect = reader.ReadInEffect();
    if (!inEffect)
        return "the values in effect cannot be told";
    if (*inEffect != *stored)
        return "the values in effect are not those " + name +
               " stores (it was not activated since they were written): " +
               Differences(*inEffect, *stored, "stored");
    return {};
}

// Waits until the hold is in place, or the time for it is over, or `stop` comes: what keeps it
// from being in place, when something does.
std::string WaitUntilInPlace(const PowerReader& reader, const SchemeValues& configured,
                             HANDLE stop) {
    const ULONGLONG deadline = GetTickCount64() + kPlaceTimeoutMs;
    for (;;) {
        std::string finding = NotHeldFinding(reader, configured);
        if (finding.empty() || GetTickCount64() >= deadline ||
            WaitForSingleObject(stop, kPlacePollMs) == WAIT_OBJECT_0)
            return finding;
    }
}

// The schemes that were active while the plug-in held, judged at the release as the hold judges
// them: each one's own values (the journal's, where a record has them) against those after.
class HeldSchemes {
public:
    HeldSchemes(const PowerReader& reader, const SchemeValues& configured,
                const JournalView* journal)
        : m_reader(reader), m_configured(configured) {
        for (const GUID& scheme : reader.Schemes()) {
            SchemeHistory& h = m_histories[PwrManagerTool::FormatGuid(scheme)];
            h.scheme = scheme;
            h.name = SchemeName(reader, scheme);
            if (const auto values = reader.Read(scheme)) {
                h.before = *values;
                h.beforeKnown = true;
            }
            if (journal != nullptr)
                TakeOwnValues(*journal, h);
        }
    }

    // A look at the active scheme while held.
    void Look() {
        const std::optional<GUID> active = m_reader.ActiveScheme();
        if (!active)
            return;
        const auto found = m_histories.find(PwrManagerTool::FormatGuid(*active));
        if (found == m_histories.end())
            return; // created during the hold: nothing of it to give back
        if (const auto values = m_reader.Read(*active))
            Observe(found->second, *values, m_configured);
    }

    // After the release: one line for each scheme that was active; false when a value is not
    // back.
    bool Report(const JournalView* journal) {
        bool restored = true;
        const std::vector<GUID> remaining = m_reader.Schemes();
        for (auto& [key, h] : m_histories) {
            if (!h.wasActive)
                continue;
            restored = ReportOne(h, journal, remaining) && restored;
        }
        if (!m_reader.TellsValuesInEffect())
            return restored;
        const std::optional<GUID> active = m_reader.ActiveScheme();
        const auto stored = active ? m_reader.Read(*active) : std::nullopt;
        const auto inEffect = m_reader.ReadInEffect();
        if (!stored || !inEffect || *stored != *inEffect) {
            Print("values in effect: NOT those the active scheme stores");
            return false;
        }
        return restored;
    }

private:
    // A scheme another holder holds, or one that is gone left held: its own values are the
    // journal's, and what the live holders write there is no edit.
    static void TakeOwnValues(const JournalView& journal, SchemeHistory& h) {
        const RecordView* view = journal.Find(h.scheme);
        if (view == nullptr || !h.beforeKnown)
            return;
        if (const std::optional<SchemeValues> own = OwnValues(*view))
            h.before = *own;
        for (const HolderEntry& holder : view->recovery.alive)
            h.writtenByOthers.push_back(holder.written);
    }

    bool ReportOne(SchemeHistory& h, const JournalView* journal,
                   const std::vector<GUID>& remaining) {
        if (const auto values = m_reader.Read(h.scheme)) {
            h.after = *values;
            h.afterKnown = true;
        }
        if (!h.afterKnown) {
            const bool deleted =
                std::none_of(remaining.begin(), remaining.end(),
                             [&](const GUID& s) { return GuidsEqual(s, h.scheme); });
            Print(h.name + (deleted ? ": deleted during the hold: nothing left to restore"
                                    : ": NOT restored: the scheme can no longer be read"));
            return deleted;
        }
        std::optional<HolderEntry> other;
        if (const RecordView* view = journal != nullptr ? journal->Find(h.scheme) : nullptr)
            if (!view->recovery.alive.empty())
                other = view->recovery.alive.front();
        if (other)
            h.heldByOther = other->written;
        std::vector<std::string> notBack;
        bool stillHeld = false;
        for (const ValueVerdict& v : Judge(h)) {
            if (v.verdict == Verdict::StillHeld)
                stillHeld = true;
            else if (v.verdict != Verdict::Restored && v.verdict != Verdict::KeptEdit)
                notBack.push_back(v.label + " is " + std::to_string(v.after) + ", its own " +
                                  std::to_string(v.before));
        }
        if (!notBack.empty()) {
            Print(h.name + ": NOT restored: " + Joined(notBack, "; "));
            return false;
        }
        if (stillHeld)
            Print(h.name + ": still held by " + HolderText(*other) +
                  ", which gives the values back when it ends");
        else
            Print(h.name + ": its own values are back");
        return true;
    }

    const PowerReader& m_reader;
    SchemeValues m_configured;
    std::map<std::string, SchemeHistory> m_histories;
};

// The exit code of a verify that holds nothing, or no more, and can give no verdict.
int NoVerdict(const Measurement& m) {
    if (m.stopped) {
        Print("stopped before the measurement ended: no verdict");
        return kExitNoVerdict;
    }
    return Fail(kExitNoVerdict, "cannot measure deep idle: " + m.error);
}

} // namespace

int VerifyHold(const HoldOptions& options, HANDLE stop) {
    const unsigned seconds = options.seconds.value_or(kDefaultSeconds);
    std::string error;
    const std::unique_ptr<DeepIdleMeter> meter = OpenDeepIdleMeter(error);
    if (!meter)
        return Fail(kExitNoVerdict, "cannot measure deep idle: " + error);
    PowerReader reader;
    if (!reader.Open(error))
        return Fail(kExitPowerPolicy, error);
    const std::optional<GUID> start = reader.ActiveScheme();
    if (!start)
        return Fail(kExitPowerPolicy, "the power-policy library cannot tell the active scheme");
    const std::string startName = SchemeName(reader, *start);

    const ConfigurationReading reading = ReadConfiguration();
    for (const std::string& warning :
         ConfigurationWarnings(reading, OtherValueNames(), OtherPolicyValueNames()))
        std::fprintf(stderr, "ksidle-hold: warning: %s\n", warning.c_str());
    std::fflush(stderr);
    const SchemeValues configured{reading.ac, reading.dc};

    // What the verdict names when deep idle is not kept away, as far as this tool can tell.
    // Findings that need the module's own reports (Windows policy overrides, a value that keeps
    // being changed back) join them here.
    std::vector<std::string> findings;
    tools::PowerPolicyLibrary library;
    std::optional<JournalView> journal;
    if (library.Open(error))
        journal = ViewJournal(library.Api());
    else
        findings.push_back("the module holds nothing: " + error);
    bool moduleHolds = findings.empty();
    if (journal) {
        if (const NewerRecordLeft* left = journal->FindNewer(*start)) {
            findings.push_back("the module holds nothing in " + startName + ": it has " +
                               NewerRecordTitle(*left) + ", which it leaves to that version");
            moduleHolds = false;
        }
    }
    for (std::string& finding : ConfigurationFindings(configured))
        findings.push_back(std::move(finding));

    const std::string heldBefore = journal ? HeldBeforeNote(*journal, *start, startName) : "";
    if (!heldBefore.empty())
        Print("the figure with nothing held is not of an unheld machine: " + heldBefore);
    Print("measuring deep idle for " + std::to_string(seconds) + " s with nothing held (" +
          meter->Source() + ")");
    const Measurement before = Measure(*meter, seconds, stop);
    if (!before.share)
        return NoVerdict(before);
    if (*before.share <= kKeptAwayAtMostPercent) {
        Print("deep idle: " + PercentText(*before.share) + " before: nothing to compare: " +
              (heldBefore.empty()
                   ? "this machine's processors show no deep idle even with nothing held (at "
                     "most " +
                         PercentText(kKeptAwayAtMostPercent) + ")"
                   : heldBefore + "; verify again once it is no longer held"));
        return kExitNoVerdict;
    }

    HeldSchemes schemes(reader, configured, journal ? &*journal : nullptr);
    HeldPlugin plugin;
    std::string how;
    const ExitCode created = plugin.Create(options, how, error);
    if (created != kExitRestored)
        return Fail(created, error);
    const std::string measuring = "measuring deep idle for " + std::to_string(seconds) + " s";
    std::string notHeld;
    if (!moduleHolds) {
        // Nothing to wait for.
        Print("plug-in created " + how + "; the module holds nothing (see the verdict); " +
              measuring + " all the same");
    } else {
        Print("plug-in created " + how + "; waiting until the hold is in place");
        notHeld = WaitUntilInPlace(reader, configured, stop);
        if (notHeld.empty())
            Print("the hold is in place; " + measuring + " while holding");
        else
            Print("the hold is NOT in place: " + notHeld + "; " + measuring + " all the same");
    }
    if (!notHeld.empty())
        findings.push_back(notHeld);
    schemes.Look();
    const Measurement during = Measure(*meter, seconds, stop);
    schemes.Look();
    if (moduleHolds && notHeld.empty())
        if (const std::string lost = NotHeldFinding(reader, configured); !lost.empty())
            findings.push_back("by the end of the measurement, " + lost);

    plugin.Release();
    Print("plug-in released");
    const std::optional<JournalView> journalAfter =
        journal ? std::optional<JournalView>(ViewJournal(library.Api())) : std::nullopt;
    const bool restored = schemes.Report(journalAfter ? &*journalAfter : nullptr);
    if (!during.share) {
        const int code = NoVerdict(during);
        return restored ? code : kExitNotRestored;
    }

    const std::string figures = "deep idle: " + PercentText(*before.share) + " before, " +
                                PercentText(*during.share) + " while holding";
    const bool inEffect = *during.share <= kKeptAwayAtMostPercent;
    if (inEffect)
        Print(figures + ": the hold is in effect");
    else
        Print(figures + ": NOT in effect" +
              (findings.empty() ? "" : ": " + Joined(findings, "; ")));
    if (!restored)
        return kExitNotRestored;
    return inEffect ? kExitRestored : kExitNotInEffect;
}

} // namespace ksidle::hold
