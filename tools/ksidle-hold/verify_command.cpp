#include "verify_command.h"

#include "changed_back_view.h"
#include "battery_watch.h"
#include "configuration_check.h"
#include "deep_idle_meter.h"
#include "held_plugin.h"
#include "held_schemes.h"
#include "journal_view.h"
#include "power_reader.h"
#include "verify_text.h"
#include "windows_policy.h"

#include "configuration.h"
#include "idle_setting_table.h"
#include "policy_overrides.h"
#include "pwr_manager_tool.h"
#include "recovery_run.h"
#include "text.h"

#include <cmath>
#include <cstdio>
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

// "61.2 %"
std::string PercentText(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", share);
    return text;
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

// The share to a tenth of a percent: judged as it is printed, so that "1.0 %" is never NOT in
// effect.
double ToATenth(double share) {
    return std::round(share * 10) / 10;
}

Measurement Measure(DeepIdleMeter& meter, unsigned seconds, HANDLE stop) {
    Measurement m;
    if (!meter.Start(m.error))
        return m;
    if (WaitForSingleObject(stop, 1000 * seconds) == WAIT_OBJECT_0) {
        m.stopped = true;
        return m;
    }
    if (const std::optional<double> share = meter.Finish(m.error))
        m.share = ToATenth(*share);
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
// the processor may run on now, and with it no idle state maximum held in `scheme` (named
// `name`), or one that may let the processor idle deep.
std::vector<std::string> ConfigurationFindings(const ConfigurationReading& reading,
                                               const PowerReader& reader, const GUID& scheme,
                                               const std::string& name) {
    ValueMask notCarried = 0;
    reader.Read(scheme, &notCarried);
    std::vector<std::string> findings;
    for (PowerSource source : SourcesInUse()) {
        const ProcessorIdleSettings& side = source == PowerSource::Ac ? reading.ac : reading.dc;
        if (FieldOf(side, kIdleDisable) != 0)
            continue;
        const auto valueName = [source](IdleSetting setting) {
            const IdleSettingInfo& info = kIdleSettings[setting];
            return Utf8(source == PowerSource::Ac ? info.acValueName : info.dcValueName);
        };
        std::string finding = std::string("the configuration holds idle disable 0 ") +
                              (source == PowerSource::Ac ? "on mains (" : "on battery (") +
                              valueName(kIdleDisable);
        if (!Holds(reading.optInConfigured, source, kIdleStateMaximum))
            finding += "; ksidle-hold --config shows where it comes from)";
        else if (Holds(notCarried, source, kIdleStateMaximum))
            finding += "), and " + name + " does not carry " +
                       kIdleSettings[kIdleStateMaximum].label + ": not held there";
        else
            finding += ") with " + std::string(kIdleSettings[kIdleStateMaximum].label) + " " +
                       std::to_string(FieldOf(side, kIdleStateMaximum)) + " (" +
                       valueName(kIdleStateMaximum) + "), which may allow deep idle";
        findings.push_back(std::move(finding));
    }
    return findings;
}

// values with those of `kept` in place of the ones a Windows policy overrides.
SchemeValues WithOverriddenKept(const SchemeValues& values, const SchemeValues& kept,
                                ValueMask overridden) {
    return {ksidle::WithOverriddenKept(values.ac, kept.ac, overridden, PowerSource::Ac),
            ksidle::WithOverriddenKept(values.dc, kept.dc, overridden, PowerSource::Dc)};
}

// What keeps the active scheme from holding what the module holds: the configured values
// stored there and, where the library tells, in effect. Empty when it holds them. The module
// writes no value that a Windows policy overrides, and the policy's is in effect there.
std::string NotHeldFinding(const PowerReader& reader, const SchemeValues& configured,
                           ValueMask overridden) {
    const std::optional<GUID> active = reader.ActiveScheme();
    if (!active)
        return "the active scheme cannot be told";
    const std::string name = SchemeName(reader, *active);
    const std::optional<SchemeValues> stored = reader.Read(*active);
    if (!stored)
        return "the idle values of " + name + " cannot be read";
    const SchemeValues held = WithOverriddenKept(configured, *stored, overridden);
    if (*stored != held)
        return name +
               " does not hold the configured values: " + Differences(*stored, held, "configured");
    if (!reader.TellsValuesInEffect())
        return {};
    const std::optional<SchemeValues> inEffect = reader.ReadInEffect();
    if (!inEffect)
        return "the values in effect cannot be told";
    const SchemeValues shown = WithOverriddenKept(*inEffect, *stored, overridden);
    if (shown != *stored)
        return "the values in effect are not those " + name +
               " stores (it was not activated since they were written): " +
               Differences(shown, *stored, "stored");
    return {};
}

// "a Windows policy overrides AC idle disable (in effect: 0): the module does not write it"
std::string PolicyFinding(const PowerReader& reader, ValueMask overridden) {
    const std::optional<SchemeValues> inEffect =
        reader.TellsValuesInEffect() ? reader.ReadInEffect() : std::nullopt;
    std::vector<std::string> values;
    for (IdleSetting s : kSchemeOrder)
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            if ((overridden & ValueBit(source, s)) == 0)
                continue;
            std::string value = ValueLabelOf(s, source);
            if (inEffect)
                value += " (in effect: " +
                         std::to_string(
                             FieldOf(source == PowerSource::Ac ? inEffect->ac : inEffect->dc, s)) +
                         ")";
            values.push_back(std::move(value));
        }
    const bool one = values.size() == 1;
    return "a Windows policy overrides " + Joined(values, ", ") + ": the module does not write " +
           (one ? "it" : "them");
}

// Waits until the hold is in place, or the time for it is over, or `stop` comes: what keeps it
// from being in place, when something does.
std::string WaitUntilInPlace(const PowerReader& reader, const SchemeValues& configured,
                             ValueMask overridden, HANDLE stop) {
    const ULONGLONG deadline = GetTickCount64() + kPlaceTimeoutMs;
    for (;;) {
        std::string finding = NotHeldFinding(reader, configured, overridden);
        if (finding.empty() || GetTickCount64() >= deadline ||
            WaitForSingleObject(stop, kPlacePollMs) == WAIT_OBJECT_0)
            return finding;
    }
}

// The exit code of a verify that can give no verdict, having said why.
int NoVerdict(const Measurement& m) {
    if (m.stopped) {
        Print("stopped before the measurement ended: no verdict");
        return kExitNoVerdict;
    }
    return Fail(kExitNoVerdict, "cannot measure deep idle: " + m.error);
}

// One run of --verify, step by step.
class Verification {
public:
    Verification(const HoldOptions& options, HANDLE stop, DeepIdleMeter& meter,
                 const tools::PowerPolicyLibrary& library, const PowerReader& reader,
                 const GUID& start)
        : m_options(options), m_stop(stop), m_meter(meter), m_library(library), m_reader(reader),
          m_start(start), m_startName(SchemeName(reader, start)),
          m_seconds(options.seconds.value_or(kDefaultSeconds)) {}

    // Reads what a hold would take and what stands in its way, as far as this tool can tell.
    void Prepare() {
        const ConfigurationReading reading = ReadConfiguration();
        for (const std::string& warning :
             ConfigurationWarnings(reading, OtherValueNames(), OtherPolicyValueNames()))
            std::fprintf(stderr, "ksidle-hold: warning: %s\n", warning.c_str());
        std::fflush(stderr);
        m_configured = SchemeValues{reading.ac, reading.dc};
        std::string error;
        if (!m_library.ServesTheModule(error)) {
            m_findings.push_back("the module holds nothing: " + error);
            m_moduleHolds = false;
        } else {
            m_journal = ViewJournal(m_library.Api());
            LookAtJournal();
        }
        for (std::string& finding : ConfigurationFindings(reading, m_reader, m_start, m_startName))
            m_findings.push_back(std::move(finding));
        m_overridden = m_reader.PolicyOverrides().value_or(0);
        if (m_overridden != 0)
            m_findings.push_back(PolicyFinding(m_reader, m_overridden));
        // Asked now, told by the time the hold starts.
        m_battery.emplace(reading.mode, true);
    }

    // The figure with nothing held; nothing when there is no verdict to give, having said why.
    std::optional<double> MeasureUnheld() {
        if (!m_heldBefore.empty())
            Print("the figure with nothing held is not of an unheld machine: " + m_heldBefore);
        Print(Measuring() + " with nothing held (" + m_meter.Source() + ")");
        const Measurement before = Measure(m_meter, m_seconds, m_stop);
        if (!before.share) {
            m_code = NoVerdict(before);
            return std::nullopt;
        }
        if (*before.share > kKeptAwayAtMostPercent)
            return before.share;
        Print("deep idle: " + PercentText(*before.share) + " before: nothing to compare: " +
              (m_heldBefore.empty()
                   ? "this machine's processors show no deep idle even with nothing held (at "
                     "most " +
                         PercentText(kKeptAwayAtMostPercent) + ")"
                   : m_heldBefore + "; verify again once it is no longer held"));
        m_code = kExitNoVerdict;
        return std::nullopt;
    }

    // Holds, measures and releases; the figure while holding, or nothing when there is no verdict
    // to give. Says what the release did.
    std::optional<double> MeasureHeld() {
        HeldSchemes schemes(m_reader, m_configured, m_journal ? &*m_journal : nullptr);
        HeldPlugin plugin;
        std::string how;
        std::string error;
        if (const ExitCode created = plugin.Create(m_options, how, error);
            created != kExitRestored) {
            m_code = Fail(created, error);
            return std::nullopt;
        }
        WaitForTheHold(how);
        schemes.Look();
        const Measurement during = Measure(m_meter, m_seconds, m_stop);
        schemes.Look();
        if (m_moduleHolds && m_inPlace)
            if (const std::string lost = NotHeldFinding(m_reader, m_configured, m_overridden);
                !lost.empty())
                m_findings.push_back("by the end of the measurement, " + lost);
        for (std::string& fight : OwnValuesChangedBack(m_reader))
            m_findings.push_back(std::move(fight));
        plugin.Release();
        Print("plug-in released");
        const std::optional<JournalView> after =
            m_journal ? std::optional<JournalView>(ViewJournal(m_library.Api())) : std::nullopt;
        m_restored = schemes.Report(after ? &*after : nullptr);
        if (!during.share)
            m_code = NoVerdict(during);
        return during.share;
    }

    // Prints the verdict; the exit code.
    int GiveVerdict(double before, double during) const {
        const std::string figures = "deep idle: " + PercentText(before) + " before, " +
                                    PercentText(during) + " while holding";
        const bool inEffect = during <= kKeptAwayAtMostPercent;
        if (inEffect)
            Print(figures + ": the hold is in effect");
        else
            Print(figures + ": NOT in effect" +
                  (m_findings.empty() ? "" : ": " + Joined(m_findings, "; ")));
        if (!m_restored)
            return kExitNotRestored;
        return inEffect ? kExitRestored : kExitNotInEffect;
    }

    // The exit code of a verify that ended without a verdict; a release that left a value held
    // counts first.
    int Code() const { return m_restored ? m_code : kExitNotRestored; }

private:
    std::string Measuring() const {
        return "measuring deep idle for " + std::to_string(m_seconds) + " s";
    }

    // What the journal shows of the active scheme: another holder, one that is gone, or a newer
    // version's record, which the module leaves alone.
    void LookAtJournal() {
        if (!m_journal->Consulted())
            Print("journal: could not be consulted: " + m_journal->error +
                  "; whether another holder holds is not known");
        m_heldBefore = HeldBeforeNote(*m_journal, m_start, m_startName);
        if (const NewerRecordLeft* left = m_journal->FindNewer(m_start)) {
            m_findings.push_back("the module holds nothing in " + m_startName + ": it has " +
                                 NewerRecordTitle(*left) + ", which it leaves to that version");
            m_moduleHolds = false;
        }
    }

    // Waits until the active scheme holds the configured values, where the module holds at all;
    // what keeps them from it joins the findings.
    void WaitForTheHold(const std::string& how) {
        if (m_moduleHolds && m_battery->HoldsNothingNow()) {
            m_findings.push_back(kNothingHeldOnBattery);
            m_moduleHolds = false;
        }
        if (!m_moduleHolds) {
            Print("plug-in created " + how + "; the module holds nothing (see the verdict); " +
                  Measuring() + " all the same");
            return;
        }
        Print("plug-in created " + how + "; waiting until the hold is in place");
        const std::string notHeld = WaitUntilInPlace(m_reader, m_configured, m_overridden, m_stop);
        m_inPlace = notHeld.empty();
        if (m_inPlace) {
            Print("the hold is in place; " + Measuring() + " while holding");
            return;
        }
        Print("the hold is NOT in place: " + notHeld + "; " + Measuring() + " all the same");
        m_findings.push_back(notHeld);
    }

    const HoldOptions& m_options;
    HANDLE m_stop;
    DeepIdleMeter& m_meter;
    const tools::PowerPolicyLibrary& m_library;
    const PowerReader& m_reader;
    GUID m_start;
    std::string m_startName;
    unsigned m_seconds;

    SchemeValues m_configured;
    std::optional<JournalView> m_journal;
    std::optional<BatteryWatch> m_battery;
    bool m_moduleHolds = true;
    bool m_inPlace = false;
    std::string m_heldBefore; // why the figure with nothing held is not of an unheld machine
    // The values a Windows policy overrides, which the module does not write.
    ValueMask m_overridden = 0;
    // What the verdict names when deep idle is not kept away.
    std::vector<std::string> m_findings;
    bool m_restored = true;
    int m_code = kExitNoVerdict;
};

} // namespace

int VerifyHold(const HoldOptions& options, HANDLE stop) {
    // Loaded before the meter, which looks for the simulated library's model in it; a library
    // that cannot be loaded fails the verify only once the meter could be had.
    tools::PowerPolicyLibrary library;
    std::string notLoaded;
    const bool loaded = library.Load(notLoaded);
    std::string error;
    const std::unique_ptr<DeepIdleMeter> meter = OpenDeepIdleMeter(library, error);
    if (!meter)
        return Fail(kExitNoVerdict, "cannot measure deep idle: " + error);
    if (!loaded)
        return Fail(kExitPowerPolicy, notLoaded);
    PowerReader reader;
    if (!reader.Open(library, error))
        return Fail(kExitPowerPolicy, error);
    {
        const ConfigurationReading held = ReadConfiguration(ReadScope::Settings);
        reader.ReadHeldValues(held.optInConfigured, SchemeValues{held.ac, held.dc});
    }
    const std::optional<GUID> start = reader.ActiveScheme();
    if (!start)
        return Fail(kExitPowerPolicy, "the power-policy library cannot tell the active scheme");
    Verification verification(options, stop, *meter, library, reader, *start);
    verification.Prepare();
    const std::optional<double> before = verification.MeasureUnheld();
    if (!before)
        return verification.Code();
    const std::optional<double> during = verification.MeasureHeld();
    if (!during)
        return verification.Code();
    return verification.GiveVerdict(*before, *during);
}

} // namespace ksidle::hold
