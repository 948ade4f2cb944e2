#pragma once

#include "hold_record.h"

#include <windows.h>

#include <string>
#include <vector>

// What each process that holds only while a plug-in runs is doing, for the user to see (ksidle-hold
// --status): one value per process under the current user's key, while the process's plug-ins
// live. Only the running plug-ins' own thread writes it, never a notification.
namespace ksidle {

constexpr wchar_t kRunningStatesKey[] = L"Software\\Ambrel\\IDLE_Monitor\\Running";

enum class RunningState : DWORD {
    NothingRuns = 0, // no plug-in runs: nothing is held
    Holding = 1,     // a plug-in runs, and the hold is in place
    InDelay = 2,     // none runs any more; the hold ends at releaseAt unless one runs again
};

struct RunningStateNote {
    HolderId process;
    std::wstring program;
    RunningState state = RunningState::NothingRuns;
    ULONGLONG releaseAt = 0; // InDelay: FILETIME, UTC
};

// This process's note: written, replaced, and removed at the end of its plug-ins. Failures
// leave it as it was: it is for reading, and nothing depends on it.
void WriteRunningState(RunningState state, ULONGLONG releaseAt);
void RemoveRunningState();
// Notes of processes that have ended, which could not remove their own.
void RemoveNotesOfEndedProcesses();

// Every note, of the processes that still run, ordered by process id.
std::vector<RunningStateNote> ReadRunningStates();

} // namespace ksidle
