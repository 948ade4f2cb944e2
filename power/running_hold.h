#pragma once

#include "held_manager.h"
#include "running_state.h"
#include "unique_resource.h"

#include <windows.h>

namespace ksidle {

// The process's hold when it holds only while a plug-in runs: a graph's Run starts it, and it
// ends a delay after the last running plug-in stops. The notifications come on the host's
// threads and only signal; a thread of its own starts and ends the power manager's holds, so
// that no notification waits on the journal's lock or on the power-policy library.
class RunningHold {
public:
    RunningHold() = default;
    RunningHold(const RunningHold&) = delete;
    RunningHold& operator=(const RunningHold&) = delete;

    // At the first plug-in: from now on Run and Stop start and end holds of managers that `make`
    // makes. False when its thread cannot be had; the caller then holds as it would without
    // the mode.
    bool Begin(DWORD releaseDelayMs, NewManager make);
    // At the last plug-in's release: a hold being started is finished and given back, one held
    // or in its delay is given back now. Returns once no hold is left.
    void End();

    // A plug-in's Run, and its Stop or Pause; `running` is that plug-in's own flag, so a plug-in
    // counts once however often it is told. Outside Begin and End they do nothing.
    void Run(bool& running);
    void Stop(bool& running);

private:
    enum class Step { Wait, Start, Release, End };

    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Loop();
    // Under the lock: what the thread does next, holding telling whether it holds now; for Wait,
    // how long it may wait before it looks again.
    Step NextStep(bool holding, DWORD& waitMs) const;
    // Under the lock: what the user is shown of this process, holding telling whether it holds.
    struct Note {
        RunningState state = RunningState::NothingRuns;
        ULONGLONG releaseAt = 0; // InDelay: FILETIME, UTC
    };
    Note NoteNow(bool holding) const;
    // Under the lock: the thread has something to do.
    void Wake();

    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    bool m_active = false;      // between Begin and End
    bool m_ending = false;      // End has begun
    bool m_startFailed = false; // no manager could be had: none is tried until the next Run
    LONG m_running = 0;         // plug-ins that run
    ULONGLONG m_releaseAt = 0;  // tick at which the hold ends unless a plug-in runs; 0: no delay
    DWORD m_releaseDelayMs = 0;
    NewManager m_make = nullptr;
    UniqueHandle m_wake;      // auto-reset: the thread has something to do
    UniqueHandle m_loopEnded; // manual-reset: the thread is done with the managers
    UniqueHandle m_thread;
    HMODULE m_threadModule = nullptr; // the thread's own reference, which it gives back
};

// The process's one RunningHold, which the plug-ins share.
RunningHold& ProcessRunningHold();

} // namespace ksidle
