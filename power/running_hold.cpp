#include "running_hold.h"

#include "exclusive_lock.h"
#include "hold_journal.h"
#include "module_thread.h"
#include "power_policy_binding.h"
#include "pwr_manager_tool.h"
#include "recovery.h"
#include "recovery_events.h"
#include "running_state.h"
#include "shared_hold.h"
#include "unique_resource.h"
#include "without_exceptions.h"

#include <optional>

namespace ksidle {
namespace {

// How long a release waits for a start under way: as long as it may wait for the journal's lock
// itself. The start's own waits for that lock end when the release begins; one that is not over
// by then waits for what only the release's return can free (the loader lock).
constexpr DWORD kStartPatienceMs = kJournalLockWaitMs;

// Gives back what holders that are gone still hold, as the end of a hold does, for a process
// that has no hold to end. The journal is read first: unless it shows a gone holder, nothing else
// happens, not even the loading of the power-policy library.
void RecoverGoneHolders() {
    CallWithoutExceptions([] {
        if (!GoneHoldersToRecover())
            return;
        const UniqueModule library(LoadPowerPolicyLibrary());
        PowerPolicyApi api;
        if (!library || !BindPowerPolicyApi(library.get(), api))
            return;
        const std::shared_ptr<HoldJournal> journal = HoldJournal::ForThisProcess();
        if (!journal)
            return;
        if (const std::unique_ptr<JournalSession> session = journal->Lock())
            ReportGivenBack(api, Recover(api, *session, OwnEntries::Gone),
                            GiveBackOccasion::CaptureEnd);
    });
}

} // namespace

struct RunningHold::Session {
    DWORD releaseDelayMs = 0;
    bool holdOnBattery = true;
    NewManager make = nullptr;
    UniqueHandle wake; // auto-reset: the thread has something to do
    UniqueHandle over; // manual-reset: the thread has left the hold to End
    UniqueHandle done; // manual-reset: the thread is done with holds
    // Under the RunningHold's lock:
    std::shared_ptr<Session> previous;  // the session before, whose thread still gives back
    PwrManagerTool* manager = nullptr;  // the hold, while the thread is not busy with it
    bool busy = false;                  // the thread starts or ends a hold, outside the lock
    PwrManagerTool* starting = nullptr; // whose start is under way
    bool ending = false;                // End has begun
    bool handedOver = false;            // End gives the hold back: the thread leaves it alone
    bool abandoned = false;             // End has returned without it: the thread gives it back
    bool startFailed = false;           // no manager could be had: none is tried until a Run
    LONG running = 0;                   // plug-ins that run
    ULONGLONG releaseAt = 0; // tick at which the hold ends unless a plug-in runs; 0: no delay
};

// What the thread is given: the session, and the RunningHold whose lock guards it.
struct RunningHold::ThreadStart {
    RunningHold* hold = nullptr;
    std::shared_ptr<Session> session;
};

bool RunningHold::Begin(DWORD releaseDelayMs, bool holdOnBattery, NewManager make) {
    ExclusiveLock lock(m_lock);
    std::shared_ptr<Session> session;
    std::unique_ptr<ThreadStart> start;
    try {
        session = std::make_shared<Session>();
        start.reset(new ThreadStart{this, session});
    } catch (...) {
        return false;
    }
    session->releaseDelayMs = releaseDelayMs;
    session->holdOnBattery = holdOnBattery;
    session->make = make;
    session->wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    session->over.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    session->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!session->wake || !session->over || !session->done)
        return false;
    session->previous = m_unfinished;
    if (!ModuleThread::Start(&RunningHold::ThreadProc, start.get()))
        return false;
    start.release(); // the thread's now
    m_unfinished.reset();
    m_session = std::move(session);
    return true;
}

void RunningHold::End() {
    std::shared_ptr<Session> session;
    PwrManagerTool* manager = nullptr;
    bool taken = false;
    bool earlierHoldLeft = false;
    {
        ExclusiveLock lock(m_lock);
        session = std::move(m_session); // Run and Stop do nothing from now on
        if (!session)
            return;
        session->ending = true;
        earlierHoldLeft = session->previous != nullptr &&
                          WaitForSingleObject(session->previous->done.get(), 0) == WAIT_TIMEOUT;
        // The thread need not even have begun: unless it is busy with the hold, it is left to
        // this thread at once.
        taken = !session->busy;
        if (taken) {
            session->handedOver = true;
            std::swap(manager, session->manager);
        } else if (session->starting != nullptr) {
            session->starting->GiveUpJournalWaits(true);
        }
        SetEvent(session->wake.get());
    }
    if (!taken) {
        // A start or an end under way: the thread leaves the hold once it is over.
        WaitForSingleObject(session->over.get(), kStartPatienceMs);
        ExclusiveLock lock(m_lock);
        if (!session->handedOver) {
            session->abandoned = true;
            m_unfinished = std::move(session);
            return;
        }
        std::swap(manager, session->manager);
    }
    // On this thread, as without the mode: giving back unloads the library and may start the
    // Event Log's writer, which need the loader lock that this thread may hold.
    if (manager != nullptr)
        StopHeldManager(manager);
    else if (!earlierHoldLeft) // this process's own, which its thread still gives back
        RecoverGoneHolders();
}

void RunningHold::Run(bool& running) {
    ExclusiveLock lock(m_lock);
    if (!m_session || running)
        return;
    running = true;
    if (m_session->running++ == 0) {
        m_session->releaseAt = 0;
        m_session->startFailed = false;
        SetEvent(m_session->wake.get());
    }
}

void RunningHold::Stop(bool& running) {
    ExclusiveLock lock(m_lock);
    if (!m_session || !running)
        return;
    running = false;
    if (--m_session->running == 0) {
        // Never 0: that stands for no delay.
        m_session->releaseAt = GetTickCount64() + m_session->releaseDelayMs + 1;
        SetEvent(m_session->wake.get());
    }
}

RunningHold::Step RunningHold::NextStep(const Session& session, bool holding, DWORD& waitMs) {
    waitMs = INFINITE;
    if (session.ending)
        return Step::End;
    // Within the delay after the last Stop the hold goes on; a Run and Stop that came before
    // this thread could start their hold still hold until the delay is over.
    const ULONGLONG now = GetTickCount64();
    const bool inDelay = session.running == 0 && session.releaseAt != 0 && now < session.releaseAt;
    const bool wanted = session.running > 0 || inDelay;
    if (wanted && !holding)
        return session.startFailed || session.previous ? Step::Wait : Step::Start;
    if (!wanted && holding)
        return Step::Release;
    if (holding && inDelay)
        waitMs = static_cast<DWORD>(session.releaseAt - now);
    return Step::Wait;
}

RunningHold::Note RunningHold::NoteNow(const Session& session, bool holding) {
    if (!holding)
        return {RunningState::NothingRuns, 0};
    if (session.running > 0 || session.releaseAt == 0)
        return {RunningState::Holding, 0};
    // The tick count is no time of day: the end of the delay as the system's time.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = GetTickCount64();
    const ULONGLONG left = session.releaseAt > ticks ? session.releaseAt - ticks : 0;
    const ULONGLONG nowTime =
        (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG kFileTimeUnitsPerMs = 10000;
    return {RunningState::InDelay, nowTime + left * kFileTimeUnitsPerMs};
}

PwrManagerTool* RunningHold::StartOne(Session& session) {
    PwrManagerTool* manager = nullptr;
    CallWithoutExceptions([&] { manager = MakeHeldManager(session.make); });
    if (manager != nullptr) {
        {
            ExclusiveLock lock(m_lock);
            session.starting = manager;
            // A release that came meanwhile: the start goes on without waiting for the
            // journal's lock.
            if (session.ending)
                manager->GiveUpJournalWaits(true);
        }
        const bool started = CallWithoutExceptions<bool>(false, false, [manager, &session] {
            StartHold(manager, session.holdOnBattery);
            return true;
        });
        {
            ExclusiveLock lock(m_lock);
            session.starting = nullptr;
            manager->GiveUpJournalWaits(false);
        }
        if (started)
            return manager;
        StopHeldManager(manager);
    }
    // Nothing is held until the next Run tries again.
    ExclusiveLock lock(m_lock);
    session.startFailed = true;
    return nullptr;
}

void RunningHold::Loop(Session& session) {
    // What ksidle-hold --status shows of this process; written only when it changes.
    RunningStateBoard board;
    std::optional<Note> shown;
    for (;;) {
        DWORD waitMs = INFINITE;
        Step step = Step::Wait;
        Note note;
        PwrManagerTool* manager = nullptr;
        HANDLE earlierDone = nullptr;
        {
            ExclusiveLock lock(m_lock);
            if (session.previous &&
                WaitForSingleObject(session.previous->done.get(), 0) == WAIT_OBJECT_0)
                session.previous.reset();
            if (session.previous)
                earlierDone = session.previous->done.get();
            const bool holding = session.manager != nullptr;
            step = NextStep(session, holding, waitMs);
            note = NoteNow(session, holding);
            if (step == Step::End) {
                if (session.handedOver)
                    return;
                if (!session.abandoned) {
                    // End gives it back on its own thread.
                    session.handedOver = true;
                    SetEvent(session.over.get());
                    return;
                }
            }
            if (step != Step::Wait) {
                session.busy = true;
                std::swap(manager, session.manager);
            }
        }
        switch (step) {
        case Step::Wait: {
            if (!shown || shown->state != note.state) {
                board.Show(note.state, note.releaseAt);
                shown = note;
            }
            const HANDLE events[] = {session.wake.get(), earlierDone};
            WaitForMultipleObjects(earlierDone != nullptr ? 2 : 1, events, FALSE, waitMs);
            break;
        }
        case Step::Start:
            manager = StartOne(session);
            break;
        case Step::Release:
        case Step::End: // End has returned without it
            if (manager != nullptr)
                StopHeldManager(manager);
            manager = nullptr;
            break;
        }
        if (step == Step::Wait)
            continue;
        ExclusiveLock lock(m_lock);
        session.manager = manager;
        session.busy = false;
        if (step == Step::End)
            return;
    }
}

DWORD WINAPI RunningHold::ThreadProc(LPVOID parameter) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    start->hold->Loop(*start->session);
    SetEvent(start->session->done.get());
    start.reset(); // the session may go with it
    ModuleThread::End(&RunningHold::ThreadProc);
}

RunningHold& ProcessRunningHold() {
    static RunningHold hold;
    return hold;
}

} // namespace ksidle
