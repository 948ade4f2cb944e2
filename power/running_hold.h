#pragma once

#include "held_manager.h"
#include "running_state.h"

#include <windows.h>

#include <memory>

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
    // makes, holding on battery or not (StartHold). False when its thread cannot be had; the
    // caller then holds as it would without the mode.
    bool Begin(DWORD releaseDelayMs, bool holdOnBattery, NewManager make);
    // At the last plug-in's release, on the host's thread, which may hold the loader lock (a
    // host that releases from its DllMain): the hold, in place or in its delay, is given back on
    // this thread, as without the mode. A start under way gives up its waits for the journal's
    // lock and is given back here once it is over, unless it is not over within as long as a
    // release waits for that lock (it waits for the loader lock, say): its own thread gives it
    // back then. Without a hold, the values of holders that are gone go back.
    void End();

    // A plug-in's Run, and its Stop or Pause; `running` is that plug-in's own flag, so a plug-in
    // counts once however often it is told. Outside Begin and End they do nothing.
    void Run(bool& running);
    void Stop(bool& running);

private:
    // One Begin to its End, shared with that Begin's thread, which may outlive the End.
    struct Session;
    struct ThreadStart;
    enum class Step { Wait, Start, Release, End };

    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Loop(Session& session);
    // The manager for a hold, started; null when none could be had.
    PwrManagerTool* StartOne(Session& session);
    // Under the lock: what the thread does next, holding telling whether it holds now; for Wait,
    // how long it may wait before it looks again.
    static Step NextStep(const Session& session, bool holding, DWORD& waitMs);
    // Under the lock: what the user is shown of this process, holding telling whether it holds.
    struct Note {
        RunningState state = RunningState::NothingRuns;
        ULONGLONG releaseAt = 0; // InDelay: FILETIME, UTC
    };
    static Note NoteNow(const Session& session, bool holding);

    // Guards every session's state, whichever thread it is on.
    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    std::shared_ptr<Session> m_session; // between Begin and End
    // The last session, when its End returned before its thread had given its hold back: the
    // next session's thread holds only once that is done.
    std::shared_ptr<Session> m_unfinished;
};

// The process's one RunningHold, which the plug-ins share.
RunningHold& ProcessRunningHold();

} // namespace ksidle
