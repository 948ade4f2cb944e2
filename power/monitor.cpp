#include "pwr_manager_tool.h"

#include "hold_events.h"
#include "hold_journal.h"
#include "idle_setting_table.h"
#include "policy_overrides.h"
#include "seams.h"
#include "power_notifications.h"

#include <utility>

namespace {

// ACLineStatus on battery; mains is 1, and 255 tells nothing.
constexpr BYTE kOnBattery = 0;

const SchemeRecord* Find(const SchemeSnapshot& snapshot, const std::string& key) {
    const auto found = snapshot.find(key);
    return found != snapshot.end() ? &found->second : nullptr;
}

// Copies the whole snapshot or, when memory runs out, leaves the target as it was.
void AssignWhole(SchemeSnapshot& target, const SchemeSnapshot& source) {
    SchemeSnapshot copy = source;
    target.swap(copy);
}

// FILETIME now, UTC.
ULONGLONG FiletimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

constexpr ULONGLONG kFiletimeUnitsPerMs = 10000;

} // namespace

// Only the values of the current power source count; an unknown line status matches neither.
bool PwrManagerTool::HoldsConfiguredValues(const SchemeRecord& record) const {
    using ksidle::PowerSource;
    // An opt-in value not held in the scheme is right at whatever the scheme has.
    const auto kept = static_cast<ValueMask>(m_overridden | ksidle::NotHeldValues(record));
    return ksidle::HoldsValuesOfPowerSource(
        record,
        ksidle::WithOverriddenKept(m_configuredAc, record.acSettings, kept, PowerSource::Ac),
        ksidle::WithOverriddenKept(m_configuredDc, record.dcSettings, kept, PowerSource::Dc),
        m_powerStatus);
}

bool PwrManagerTool::CheckPolicyOverrides() {
    const ValueMask before = m_overridden;
    m_overridden = ksidle::PolicyOverriddenValues(
        m_optionalApi, static_cast<ValueMask>(ksidle::kAlwaysHeld | m_optInConfigured));
    if (m_overridden != 0)
        ksidle::ReportPolicyOverrides(m_overridden);
    return m_overridden != before;
}

void PwrManagerTool::WatchChangesBack(const SchemeRecord& active, const SchemeRecord& reference) {
    const ksidle::SchemeValues written{m_configuredAc, m_configuredDc};
    const ksidle::SchemeValues now{active.acSettings, active.dcSettings};
    const ksidle::SchemeValues before{reference.acSettings, reference.dcSettings};
    const ValueMask unknown = static_cast<ValueMask>(
        m_overridden | m_refusedValues | active.unreadValues | reference.unreadValues |
        ksidle::NotHeldValues(active) | ksidle::NotHeldValues(reference));
    const ULONGLONG tick = ksidle::Seams().getTickCount64();
    for (std::size_t i = 0; i < ksidle::kSchemeValueCount; ++i) {
        const DWORD wrote = ksidle::ValueAt(written, i);
        if ((unknown & (1u << i)) != 0 || ksidle::ValueAt(before, i) != wrote ||
            ksidle::ValueAt(now, i) == wrote)
            continue;
        const std::optional<ksidle::ChangedBack> fight =
            m_changesBack.Note(i, ksidle::ValueAt(now, i), tick);
        if (!fight)
            continue;
        if (!m_fightReported) {
            m_fightReported = true;
            ksidle::ReportValueChangedBack(m_applied, *fight);
        }
    }
    // The fight set back last is the one shown.
    if (const std::optional<ksidle::ChangedBack> shown = m_changesBack.Lasting(tick)) {
        const ULONGLONG last = FiletimeNow() - (tick - shown->lastAt) * kFiletimeUnitsPerMs;
        m_board.Show(m_applied.schemeGuid, *shown,
                     last - (shown->lastAt - shown->firstAt) * kFiletimeUnitsPerMs, last);
    }
}

void PwrManagerTool::ForgetChangesBack() {
    m_changesBack.Forget();
    m_board.Clear();
}

// Holding is the default: a line status that tells nothing does not stop it.
bool PwrManagerTool::HoldsNothingNow() const {
    return !m_holdOnBattery && m_powerStatus.ACLineStatus == kOnBattery;
}

const SchemeRecord* PwrManagerTool::EditReference() const {
    if (IsNullGuid(m_applied.schemeGuid))
        return nullptr;
    if (m_startWrites && GuidsEqual(m_startWrites->schemeGuid, m_applied.schemeGuid))
        return &*m_startWrites;
    return Find(m_previous, FormatGuid(m_applied.schemeGuid));
}

void PwrManagerTool::KeepLastEdits(ksidle::JournalSession* journal, bool readAgain) {
    const SchemeRecord* reference = EditReference();
    if (reference == nullptr)
        return;
    const SchemeRecord* seen = Find(m_current, FormatGuid(m_applied.schemeGuid));
    if (!readAgain && seen == nullptr)
        return;
    const SchemeRecord now = readAgain ? ReadAgain(*reference) : *seen;
    m_hold.TakeEdits(journal, m_applied, now, *reference,
                     ksidle::SchemeValues{m_configuredAc, m_configuredDc});
}

void PwrManagerTool::StartMonitor(const ProcessorIdleSettings* acOverride,
                                  const ProcessorIdleSettings* dcOverride) {
    if (m_hPowrProf_DllHandle == nullptr || !m_stopped)
        return;
    m_writesRefusedReported = false;
    m_fightReported = false;
    ForgetChangesBack();
    try {
        const auto journal = m_hold.Lock();
        // Leaves of an earlier hold of this process that waited for the lock end first.
        m_hold.Sync(m_api, journal.get(), m_applied);
        // Holders that are gone get their values back first, so that what is read next is the
        // schemes' own.
        m_hold.RecoverGone(m_api, journal.get(), ksidle::GiveBackOccasion::CaptureStart);
        const std::string activeText = RefreshSnapshot();
        const auto found = m_current.find(activeText);
        if (!m_holdOnBattery &&
            (ksidle::PowerNotifications::TellsPowerSource(m_optionalApi) || HoldsNothingNow())) {
            // Nothing is written on battery. Where the library tells the power source, its word
            // counts, and the monitor thread hears it before its first cycle, which takes the
            // scheme over on mains.
            if (acOverride != nullptr)
                m_configuredAc = *acOverride;
            if (dcOverride != nullptr)
                m_configuredDc = *dcOverride;
            m_awaitingMains = true;
        } else if (found != m_current.end()) {
            SchemeRecord& active = found->second;
            // Both copies are made before anything is written, so running out of memory here
            // leaves the scheme untouched, as if it had not been found.
            SchemeRecord own = active;
            SchemeRecord written = active;
            if (acOverride != nullptr)
                m_configuredAc = *acOverride;
            if (dcOverride != nullptr)
                m_configuredDc = *dcOverride;
            // A scheme that a later version's record holds is left to that version: the hold
            // goes on as if the scheme had not been found, and takes the next one switched to.
            if (m_hold.Enter(journal.get(), own, m_configuredAc, m_configuredDc)) {
                CheckPolicyOverrides();
                ApplySettings(active, true);
                written.acSettings = active.acSettings;
                written.dcSettings = active.dcSettings;
                m_applied = std::move(own);
                m_startWrites = std::move(written);
            }
        }
    } catch (...) {
        // Monitoring starts all the same; the first cycle that finds the scheme takes it over.
    }
    m_stopped = false;
    PwrTrace("Monitor CPU Start");
}

void PwrManagerTool::StopMonitor() {
    if (m_hPowrProf_DllHandle == nullptr || m_stopped)
        return;
    {
        const auto journal = m_hold.Lock();
        m_hold.Sync(m_api, journal.get(), m_applied);
        try {
            // An edit made since the last cycle goes back with the rest, not under it.
            KeepLastEdits(journal.get(), true);
        } catch (...) {
            // The values known so far go back.
        }
        const bool gaveBack =
            m_hold.Leave(journal.get(), m_applied, m_current,
                         [this](const SchemeRecord& values) { return WriteBack(values, true); });
        // The host gets its thread back; what waits for the lock is finished off it.
        if (journal == nullptr)
            m_hold.FinishLater(m_api);
        try {
            RefreshSnapshot();
            AssignWhole(m_previous, m_current);
            // Other holders that ended without giving back (killed, say) are mended now. The
            // scheme this release has just activated is activated again only after a write.
            m_hold.RecoverGone(m_api, journal.get(), ksidle::GiveBackOccasion::CaptureEnd,
                               gaveBack ? &m_applied.schemeGuid : nullptr);
        } catch (...) {
            // The values are back already; only the reference for a later start is older.
        }
    }
    m_startWrites.reset();
    ForgetChangesBack();
    m_awaitingMains = false;
    m_stopped = true;
    PwrTrace("Monitor CPU Stop");
}

void PwrManagerTool::KeepHolding(ksidle::JournalSession* journal, SchemeRecord& active,
                                 const SchemeRecord& previous) {
    // Right after StartMonitor, m_previous still shows the values from before its own writes;
    // comparing against what it wrote keeps those writes from passing for edits.
    const bool firstAfterStart =
        m_startWrites && GuidsEqual(m_startWrites->schemeGuid, active.schemeGuid);
    const SchemeRecord& reference = firstAfterStart ? *m_startWrites : previous;
    const ksidle::SchemeValues written{m_configuredAc, m_configuredDc};
    WatchChangesBack(active, reference);
    if (HoldsConfiguredValues(active)) {
        PwrTrace("Same High Low Level");
        // The other power source's values are left alone, but an edit of them is the user's
        // and goes back at the end.
        m_hold.TakeEdits(journal, m_applied, active, reference, written);
    } else if (active != m_applied) {
        m_hold.TakeEdits(journal, m_applied, active, reference, written);
        ApplySettings(active, true);
    } else {
        // The scheme holds exactly the values to put back: the last writes did not stick.
        ApplySettings(active, true);
        PwrTrace("2222222222");
    }
}

void PwrManagerTool::GiveBackOnBattery(ksidle::JournalSession* journal,
                                       const std::string& activeText) {
    PwrTrace("On Battery Restore");
    if (!IsNullGuid(m_applied.schemeGuid)) {
        // Activated only while still active: a scheme switched to meanwhile stays the user's.
        const bool active = FormatGuid(m_applied.schemeGuid) == activeText;
        KeepLastEdits(journal, m_hold.WaitedAmongHolders(journal, m_applied.schemeGuid));
        m_hold.Leave(journal, m_applied, m_current, [this, active](const SchemeRecord& values) {
            return WriteBack(values, active);
        });
    }
    ForgetChangesBack();
    m_applied = SchemeRecord{};
    m_startWrites.reset();
    m_awaitingMains = true;
}

void PwrManagerTool::TakeOver(ksidle::JournalSession* journal, SchemeRecord& active,
                              SchemeRecord own, const ksidle::SharedHold::GiveBacksSeen& seen) {
    m_applied = std::move(own);
    m_awaitingMains = false;
    m_hold.ReadAgainIfGivenBack(m_api, journal, m_applied, seen);
    if (m_hold.Enter(journal, m_applied, m_configuredAc, m_configuredDc))
        ApplySettings(active, true);
    else
        m_applied = SchemeRecord{}; // left to a later version, as at the start
}

void PwrManagerTool::CheckForChanges() {
    if (m_hPowrProf_DllHandle == nullptr || m_stopped)
        return;
    try {
        // What the journal does not show yet of this process's holds goes there as soon as the
        // lock can be had; a cycle that tried once does not wait for it again.
        bool lockMissed = false;
        if (m_hold.WantsLock()) {
            const auto journal = m_hold.Lock();
            m_hold.Sync(m_api, journal.get(), m_applied);
            lockMissed = journal == nullptr;
        }
        // Read before the schemes: see the switch below. A cycle takes the journal's lock only
        // when something changed, so a holder that stalls in a cycle keeps no other one waiting.
        const ksidle::SharedHold::GiveBacksSeen seen = m_hold.SeeGiveBacks();
        const std::string activeText = RefreshSnapshot();
        if (HoldsNothingNow()) {
            // Whatever scheme is active: nothing is taken over on battery.
            if (!m_awaitingMains) {
                const auto journal = lockMissed ? nullptr : m_hold.Lock();
                GiveBackOnBattery(journal.get(), activeText);
            }
            return;
        }
        bool changed = !SnapshotsEqual(m_current, m_previous);
        // The check comes before the writes of a cycle that may write; while a value is
        // overridden, at every cycle, so that a policy lifted meanwhile is held again at once.
        if (changed || m_overridden != 0)
            changed = CheckPolicyOverrides() || changed;
        // On mains again, the take-over is due whether or not a scheme changed.
        if (!m_awaitingMains && !changed)
            return;
        const auto journal = lockMissed ? nullptr : m_hold.Lock();
        PwrTrace("Timer Change Begin");
        const auto found = m_current.find(activeText);
        if (found == m_current.end()) {
            // m_previous stays, so every cycle tries again until the scheme is back.
            PwrTrace("Can't find PowerGuid");
            return;
        }
        SchemeRecord& active = found->second;
        const SchemeRecord* previous = Find(m_previous, activeText);
        // A first snapshot that missed the scheme the start then took over (a failed
        // enumeration) makes no switch: what the start wrote is the reference. Taken for a
        // switch, the start's own writes would become the values to put back.
        if (previous == nullptr && m_startWrites &&
            GuidsEqual(m_startWrites->schemeGuid, active.schemeGuid) &&
            GuidsEqual(m_applied.schemeGuid, active.schemeGuid))
            previous = &*m_startWrites;

        if (m_awaitingMains) {
            // Nothing is held: the active scheme is taken over, as a start takes it.
            TakeOver(journal.get(), active, active, seen);
        } else if (previous == nullptr || !GuidsEqual(active.schemeGuid, m_applied.schemeGuid)) {
            // Another scheme is active: the old one gets its values back without being
            // activated, and the new one is taken over with its own values recorded.
            SchemeRecord own = active;
            // What was read of the old scheme before a wait for the lock may miss an edit.
            KeepLastEdits(journal.get(),
                          m_hold.WaitedAmongHolders(journal.get(), m_applied.schemeGuid));
            m_hold.Leave(journal.get(), m_applied, m_current,
                         [this](const SchemeRecord& values) { return WriteBack(values, false); });
            ForgetChangesBack();
            TakeOver(journal.get(), active, std::move(own), seen);
        } else {
            const bool readAgain = m_hold.WaitedAmongHolders(journal.get(), m_applied.schemeGuid);
            // Another holder of the scheme may have taken an edit over since the last look.
            m_hold.KeepCurrent(journal.get(), m_applied,
                               ksidle::SchemeValues{m_configuredAc, m_configuredDc});
            // An edit made while the cycle waited for the lock is seen before anything is
            // written over it.
            if (readAgain)
                active = ReadAgain(active);
            KeepHolding(journal.get(), active, *previous);
        }

        PwrTrace("Timer Change End");
        AssignWhole(m_previous, m_current);
        m_startWrites.reset();
    } catch (...) {
        // The cycle is given up; m_previous is unchanged, so the next cycle sees the same
        // difference and decides again.
    }
}
