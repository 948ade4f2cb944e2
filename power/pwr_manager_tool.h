#pragma once

#include "changed_back.h"
#include "hold_board.h"
#include "idle_settings.h"
#include "power_policy_api.h"
#include "shared_hold.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace ksidle {
struct ConfigurationReading;
class PowerNotifications;
struct NotifiedPower;
} // namespace ksidle

// The process-wide processor-idle power manager. The first plug-in of a process creates it and
// the last one destroys it. No member is locked: the callers keep the host thread and the monitor
// thread apart (StartMonitor returns before the thread exists, StopMonitorThread waits for the
// thread's last cycle to end before StopMonitor and destruction).
class PwrManagerTool {
public:
    PwrManagerTool();
    ~PwrManagerTool();
    PwrManagerTool(const PwrManagerTool&) = delete;
    PwrManagerTool& operator=(const PwrManagerTool&) = delete;

    // Trace sink: takes the composed text and writes it nowhere.
    void PwrTrace(const char* text);

    // Takes the configured values for the holds to come; returns what the reading found.
    ksidle::ConfigurationReading LoadConfiguration();

    // True when the library was loaded, even if a missing entry point then unbound it again.
    bool BindPowerPolicy();
    void UnbindPowerPolicy();

    // Writes the configured values into record's scheme and records them in record.
    void ApplySettings(SchemeRecord& record, bool makeActive);
    // Writes record's own values back into its scheme.
    void RestoreSettings(const SchemeRecord& record, bool makeActive);

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case: the key of a SchemeSnapshot.
    static std::string FormatGuid(GUID guid);

    // Re-reads every scheme into m_current; returns the active scheme's GUID text.
    std::string RefreshSnapshot();

    // Whether the holds to come hold while the machine runs on battery (by default they do);
    // set before StartMonitor.
    void HoldOnBattery(bool hold) { m_holdOnBattery = hold; }

    void StartMonitor(const ProcessorIdleSettings* acOverride,
                      const ProcessorIdleSettings* dcOverride);
    void StopMonitor();
    void CheckForChanges();

    HRESULT StartMonitorThread();
    // Ends the thread's cycle in progress without letting it wait for the journal's lock.
    void StopMonitorThread();
    // From any thread: while giveUp is true, a wait of this manager for the journal's lock that
    // finds it busy (a start's, or a cycle's) returns at once as if it had waited in vain. Whoever
    // ends a hold then waits only for its own wait.
    void GiveUpJournalWaits(bool giveUp);
    static DWORD WINAPI MonitorThreadProc(LPVOID parameter);

private:
    friend class PwrManagerToolProbe; // tests look at the members

    // One cycle's decision while the monitored scheme stays active: the values are right, an
    // edit from outside is taken over, or the configured values are written again.
    void KeepHolding(ksidle::JournalSession* journal, SchemeRecord& active,
                     const SchemeRecord& previous);

    // What an edit of the held scheme is judged against: what StartMonitor wrote until a cycle
    // has compared against it, otherwise the scheme as the last completed cycle left it; null
    // when there is neither.
    const SchemeRecord* EditReference() const;
    // The held scheme's values read once more over reference; a value that no read returns keeps
    // reference's.
    SchemeRecord ReadAgain(const SchemeRecord& reference);
    // Before the held scheme's values go back (a stop or a switch): what was edited since the
    // last look is kept as the value to put back, so that the write-back keeps it. readAgain: the
    // scheme is read once more; otherwise what this cycle read of it counts.
    void KeepLastEdits(ksidle::JournalSession* journal, bool readAgain);

    // Whether the scheme holds the configured values of the current power source; a value that
    // a Windows policy overrides counts as held at whatever the scheme stores.
    bool HoldsConfiguredValues(const SchemeRecord& record) const;

    // Asks the library which held values a Windows policy overrides (nothing without
    // PowerSettingAccessCheck), and reports those not told of before; true when that changed.
    bool CheckPolicyOverrides();
    // Counts the values of the held scheme that this cycle found set back from what the hold
    // wrote (as `reference` shows it) to another value, and tells of a fight.
    void WatchChangesBack(const SchemeRecord& active, const SchemeRecord& reference);
    // The held scheme is left: its changes back no longer count.
    void ForgetChangesBack();
    // Whether nothing is to be held now: the machine runs on battery, and the hold is not to
    // hold there. An unknown line status counts as mains.
    bool HoldsNothingNow() const;
    // On battery, by the configuration: the held scheme gets its values back, as at a stop, and
    // nothing is held until the machine runs on mains.
    void GiveBackOnBattery(ksidle::JournalSession* journal, const std::string& activeText);
    // active is taken over as a start takes it: own, its record copied before anything was
    // written, becomes the values to put back, the configured values are written and it is
    // activated. seen: the give-backs as the cycle saw them before it read the schemes.
    void TakeOver(ksidle::JournalSession* journal, SchemeRecord& active, SchemeRecord own,
                  const ksidle::SharedHold::GiveBacksSeen& seen);

    // The monitor thread's loop: a cycle, then its pause, until the stop. Polled: the pause is
    // a wait on the stop event alone. Notified: a notification with news ends the pause at once.
    void RunPolled(DWORD pause);
    void RunNotified(const ksidle::PowerNotifications& notifications, DWORD pause);
    // Whether what the notifications tell now is more than the last cycle knew: another scheme
    // active than the one held, another power source than the one it judged by, or a resume
    // since resumesSeen.
    bool IsNews(const ksidle::NotifiedPower& now, ULONG resumesSeen) const;
    // A hold that waits for mains first learns the power source, which the registration's first
    // callback tells: waits for it, one pause at most. False when the stop came first.
    bool AwaitPowerSource(const ksidle::PowerNotifications& notifications, DWORD pause) const;
    // The registrations for the monitor thread; none when the library cannot notify.
    std::unique_ptr<ksidle::PowerNotifications> RegisterNotifications() const noexcept;

    // RestoreSettings, telling whether every value was written.
    bool WriteBack(const SchemeRecord& record, bool makeActive);

    SchemeRecord m_applied;
    bool m_stopped = true;
    // m_holdOnBattery: with false, nothing is held while the machine runs on battery.
    bool m_holdOnBattery = true;
    // Nothing is held until the machine runs on mains: the hold is on battery, or started where
    // the power source is yet to be told. The first cycle on mains takes the active scheme over.
    bool m_awaitingMains = false;
    // The library refused writes of this hold, and the Event Log was told (once per hold).
    bool m_writesRefusedReported = false;
    // The held values that a Windows policy overrides, as the last check found them: a value
    // written there would be stored and never take effect, so none is.
    ValueMask m_overridden = 0;
    // The values that the library refused at the last writes of the configured values: found
    // unchanged, they were never changed back.
    ValueMask m_refusedValues = 0;
    // Values of the held scheme that another program sets back; whether the Event Log was told
    // of a fight (once per hold); and where the user sees a fight while it lasts.
    ksidle::ChangeBackWatch m_changesBack;
    bool m_fightReported = false;
    ksidle::HoldBoard m_board;
    SchemeSnapshot m_current;
    SchemeSnapshot m_previous;
    ProcessorIdleSettings m_configuredAc;
    ProcessorIdleSettings m_configuredDc;
    // The opt-in values configured: read from every scheme, and held where the scheme has them.
    ValueMask m_optInConfigured = 0;
    HMODULE m_hPowrProf_DllHandle = nullptr;
    SYSTEM_POWER_STATUS m_powerStatus{};
    PowerPolicyApi m_api;
    OptionalPowerPolicyApi m_optionalApi;
    // The power source as the notifications last told it, while the monitor thread takes them:
    // it replaces the ACLineStatus that GetSystemPowerStatus reads.
    std::optional<BYTE> m_notifiedLineStatus;
    HANDLE m_hMonitorThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    // While a monitor thread exists: the event it sets once its last cycle is over, which the
    // stop waits for.
    HANDLE m_hLoopEnded = nullptr;
    // Where the library can notify: the thread's own reference to it, for ending its
    // registrations after its loop, when the manager may have let the library go.
    HMODULE m_hThreadLibrary = nullptr;

    // What StartMonitor wrote into the monitored scheme, until the first cycle has compared
    // against it: that cycle must not take the manager's own writes for an edit from outside.
    std::optional<SchemeRecord> m_startWrites;

    // The journal: what this process holds, shared with the user's other holders so that
    // whichever ends last gives the values back.
    ksidle::SharedHold m_hold;
};
