#pragma once

#include "hold_record.h"
#include "idle_settings.h"
#include "power_policy_api.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace ksidle {
class HoldJournal;
class JournalSession;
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

    void LoadConfiguration();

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

    void StartMonitor(const ProcessorIdleSettings* acOverride,
                      const ProcessorIdleSettings* dcOverride);
    void StopMonitor();
    void CheckForChanges();

    HRESULT StartMonitorThread();
    void StopMonitorThread();
    static DWORD WINAPI MonitorThreadProc(LPVOID parameter);

private:
    friend class PwrManagerToolProbe; // tests look at the members

    // One cycle's decision while the monitored scheme stays active: the values are right, an
    // edit from outside is taken over, or the configured values are written again.
    void KeepHolding(ksidle::JournalSession* journal, SchemeRecord& active,
                     const SchemeRecord& previous);

    // Whether the scheme holds the configured values of the current power source.
    bool HoldsConfiguredValues(const SchemeRecord& record) const;

    // RestoreSettings, telling whether every value was written.
    bool WriteBack(const SchemeRecord& record, bool makeActive);

    // The hold journal (shared_hold.cpp): what this process holds, shared with the user's other
    // holders so that whichever ends last gives the values back, and one that is killed can be
    // mended later. Each step takes the journal locked, or null when it cannot be used: then it
    // holds as if this were the only holder. A start takes the lock before it reads the schemes,
    // so no other holder can give a scheme back between this one's read and its record; a cycle
    // takes it once it has seen a change.
    std::unique_ptr<ksidle::JournalSession> LockJournal();
    void RecoverGoneHolders(ksidle::JournalSession* journal);
    // Before anything is written to own's scheme: records it, or joins the holders already
    // there and takes their values to put back (into own) and the values they write.
    void EnterHold(ksidle::JournalSession* journal, SchemeRecord& own);
    // Joining: an outside edit that the holders' next cycle would take over, taken over now, as
    // that cycle would, so that the writes that follow do not wipe it out.
    void TakeEditsNotSeenYet(const SchemeRecord& now, ksidle::SchemeValues& toPutBack,
                             ValueMask& neverRead) const;
    // In place of RestoreSettings when the hold of a scheme ends: only the last holder writes.
    void LeaveHold(ksidle::JournalSession* journal, const SchemeRecord& held, bool makeActive);
    // Brings m_applied's values to put back up to date with the journal's.
    void SyncHold(ksidle::JournalSession* journal);
    // Give-backs by the user's holders and recoveries, all of them and this process's own, as a
    // cycle sees them before it reads the schemes.
    struct GiveBacksSeen {
        ULONG all = 0;
        ULONG own = 0;
    };
    GiveBacksSeen SeeGiveBacks();
    // At a switch, under the journal's lock: a cycle reads the schemes without it, so another
    // holder may have given the scheme switched to back since, with that holder's writes in what
    // was read. Then the scheme is read once more.
    void ReadAgainIfGivenBack(SchemeRecord& own, const ksidle::JournalSession* journal,
                              GiveBacksSeen seen);
    // After values were written back under the journal's lock.
    void NoteGiveBack();
    // Takes the fields edited between before and now as values to put back, here and in the
    // journal; a value that the other holders write is no edit.
    void TakeEdits(ksidle::JournalSession* journal, const SchemeRecord& now,
                   const SchemeRecord& before);

    SchemeRecord m_applied;
    bool m_stopped = true;
    SchemeSnapshot m_current;
    SchemeSnapshot m_previous;
    ProcessorIdleSettings m_configuredAc;
    ProcessorIdleSettings m_configuredDc;
    HMODULE m_hPowrProf_DllHandle = nullptr;
    SYSTEM_POWER_STATUS m_powerStatus{};
    PowerPolicyApi m_api;
    HANDLE m_hMonitorThread = nullptr;
    HANDLE m_hStopEvent = nullptr;
    // While a monitor thread exists: the event it sets once its last cycle is over, which the
    // stop waits for, and its own reference to this module, which it gives back as it ends.
    HANDLE m_hLoopEnded = nullptr;
    HMODULE m_hThreadModule = nullptr;

    // What StartMonitor wrote into the monitored scheme, until the first cycle has compared
    // against it: that cycle must not take the manager's own writes for an edit from outside.
    std::optional<SchemeRecord> m_startWrites;

    std::unique_ptr<ksidle::HoldJournal> m_journal; // opened at the first start
    bool m_journalHold = false; // the journal lists this process as a holder of m_applied's scheme
    bool m_othersHold = false;  // other live holders share that scheme, as of the last look
    // This process's own configured values while it writes those of the holders it joined.
    std::optional<ksidle::SchemeValues> m_ownConfigured;
    ULONG m_ownGiveBacks = 0; // this process's share of the give-back count
};
