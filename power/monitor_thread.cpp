#include "pwr_manager_tool.h"

#include "module_path.h"
#include "module_thread.h"
#include "monitor_period.h"
#include "power_notifications.h"
#include "proc_address.h"
#include "seams.h"
#include "unique_resource.h"

#include <utility>

namespace {

using ksidle::kCyclePauseMs;
using ksidle::kLongestCyclePauseMs;
using ksidle::kShortestCyclePauseMs;

// A simulated power-policy library may ask for another pause: a shorter one, so that tests of
// many processes need not wait for real cycles, or a much longer one, so that a test sees what
// only a notification can have done. The platform's library has no such entry point. An answer
// out of range is no answer.
constexpr const char* kCyclePauseEntryPoint = "SimGetCyclePause";

DWORD CyclePauseOf(HMODULE library) {
    if (library == nullptr)
        return kCyclePauseMs;
    using PauseQuery = DWORD(WINAPI*)();
    const auto query = ksidle::ProcAddress<PauseQuery>(library, kCyclePauseEntryPoint);
    const DWORD pause = query != nullptr ? query() : 0;
    return pause >= kShortestCyclePauseMs && pause <= kLongestCyclePauseMs ? pause : kCyclePauseMs;
}

// What is left of a pause that ends at `due` (GetTickCount64).
DWORD TimeLeft(ULONGLONG due) {
    const ULONGLONG now = GetTickCount64();
    return now >= due ? 0 : static_cast<DWORD>(due - now);
}

// The look-now event, second of the pause's two handles.
constexpr DWORD kNotificationWoke = WAIT_OBJECT_0 + 1;

// A failure that left no error code must still read as a failure.
HRESULT LastErrorAsHresult() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

} // namespace

HRESULT PwrManagerTool::StartMonitorThread() {
    if (m_hMonitorThread != nullptr)
        return S_OK; // running, or ended on its own with the handle still held
    // Manual-reset: set once, for the one stop that waits for it.
    m_hLoopEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hLoopEnded != nullptr) {
        // Taken here rather than on the thread, which must need no loader lock before its loop
        // ends (a host may release its last plug-in from its DllMain and wait for that end).
        // Without it the thread only polls.
        if (ksidle::PowerNotifications::Available(m_optionalApi))
            m_hThreadLibrary = ksidle::ReferenceModuleAt(m_hPowrProf_DllHandle);
        // The module stays while its thread still runs in it.
        m_hMonitorThread = ksidle::ModuleThread::Start(&PwrManagerTool::MonitorThreadProc, this,
                                                       ksidle::Seams().createThread)
                               .release();
    }
    if (m_hMonitorThread != nullptr)
        return S_OK;
    // Nothing taken for a thread that never started stays behind.
    const HRESULT error = LastErrorAsHresult();
    // Given back: no thread is there to end registrations with it.
    ksidle::UniqueModule(std::exchange(m_hThreadLibrary, nullptr));
    if (m_hLoopEnded != nullptr)
        CloseHandle(m_hLoopEnded);
    m_hLoopEnded = nullptr;
    return error;
}

void PwrManagerTool::StopMonitorThread() {
    if (m_hMonitorThread == nullptr)
        return;
    // A cycle that waits for the journal's lock goes on without it, as one that waited in vain
    // would: the stop's own wait follows, and the host must not wait for both.
    GiveUpJournalWaits(true);
    // Without a stop event the thread has ended after its one cycle; there is nothing to signal.
    if (m_hStopEvent != nullptr)
        SetEvent(m_hStopEvent);
    // A cycle in progress finishes first; the loop ends at the wait that follows it. The wait is
    // for that end, not for the thread's: a thread ends only with the loader lock, which a host
    // that drops its last plug-in from its DllMain holds. After the loop the thread touches
    // nothing of the manager, and it gives its module reference back itself.
    WaitForSingleObject(m_hLoopEnded, INFINITE);
    GiveUpJournalWaits(false);
    CloseHandle(m_hLoopEnded);
    m_hLoopEnded = nullptr;
    m_hThreadLibrary = nullptr; // the thread's own, which it gives back
    CloseHandle(m_hMonitorThread);
    m_hMonitorThread = nullptr;
}

void PwrManagerTool::GiveUpJournalWaits(bool giveUp) {
    m_hold.GiveUpLockWaits(giveUp);
}

std::unique_ptr<ksidle::PowerNotifications> PwrManagerTool::RegisterNotifications() const noexcept {
    if (m_hThreadLibrary == nullptr)
        return nullptr;
    try {
        return ksidle::PowerNotifications::Register(m_optionalApi);
    } catch (...) {
        return nullptr; // the pause alone then
    }
}

void PwrManagerTool::RunPolled(DWORD pause) {
    // The wait sleeps until the pause is over or the stop event is set, whichever comes first.
    // Anything but a time-out ends the loop: the event was set, or there is no event.
    DWORD waited = WAIT_TIMEOUT;
    do {
        CheckForChanges();
        waited = ksidle::Seams().waitForSingleObject(m_hStopEvent, pause);
    } while (waited == WAIT_TIMEOUT);
}

bool PwrManagerTool::IsNews(const ksidle::NotifiedPower& now, ULONG resumesSeen) const {
    // The scheme held already and the source judged by already cost nothing: so the first
    // callbacks, which tell the current values, and the activations of this hold's own writes.
    return (now.activeScheme && !GuidsEqual(*now.activeScheme, m_applied.schemeGuid)) ||
           (now.lineStatus && *now.lineStatus != m_powerStatus.ACLineStatus) ||
           now.resumes != resumesSeen;
}

bool PwrManagerTool::AwaitPowerSource(const ksidle::PowerNotifications& notifications,
                                      DWORD pause) const {
    if (!m_awaitingMains || !notifications.TellsPowerSource())
        return true;
    const HANDLE wakers[] = {m_hStopEvent, notifications.LookNow()};
    // Not told within a pause: the cycles go by GetSystemPowerStatus until it is.
    const ULONGLONG due = GetTickCount64() + pause;
    while (!notifications.Notified().lineStatus) {
        const DWORD waited =
            ksidle::Seams().waitForMultipleObjects(2, wakers, FALSE, TimeLeft(due));
        if (waited == WAIT_TIMEOUT)
            break;
        if (waited != kNotificationWoke)
            return false;
    }
    return true;
}

void PwrManagerTool::RunNotified(const ksidle::PowerNotifications& notifications, DWORD pause) {
    const HANDLE wakers[] = {m_hStopEvent, notifications.LookNow()};
    if (!AwaitPowerSource(notifications, pause))
        return;
    for (;;) {
        const ksidle::NotifiedPower told = notifications.Notified();
        m_notifiedLineStatus = told.lineStatus;
        CheckForChanges();
        // A notification without news leaves the pause to run on: the looks keep their pace.
        const ULONGLONG due = GetTickCount64() + pause;
        for (;;) {
            const DWORD waited =
                ksidle::Seams().waitForMultipleObjects(2, wakers, FALSE, TimeLeft(due));
            if (waited == WAIT_TIMEOUT)
                break;
            if (waited != kNotificationWoke) {
                // Stopped, or no stop event to wait on: a cycle on the host's thread may follow,
                // and it reads the power status afresh.
                m_notifiedLineStatus.reset();
                return;
            }
            if (IsNews(notifications.Notified(), told.resumes))
                break;
        }
    }
}

DWORD WINAPI PwrManagerTool::MonitorThreadProc(LPVOID parameter) {
    auto* const tool = static_cast<PwrManagerTool*>(parameter);
    // Read now: once the loop has ended, the manager may be gone.
    const HANDLE loopEnded = tool->m_hLoopEnded;
    ksidle::UniqueModule library(tool->m_hThreadLibrary);
    const DWORD pause = CyclePauseOf(tool->m_hPowrProf_DllHandle);
    // Registered before the first cycle, so that no switch falls between its look and the
    // first notification.
    std::unique_ptr<ksidle::PowerNotifications> notifications = tool->RegisterNotifications();
    if (notifications)
        tool->RunNotified(*notifications, pause);
    else
        tool->RunPolled(pause);
    SetEvent(loopEnded);
    // Ended only now, off the stop's way: nothing tells that ending a registration never waits
    // for the loader lock, which a host that releases its last plug-in from its DllMain holds
    // while the stop waits. The library reference keeps the unregistration's code loaded.
    notifications.reset();
    library.reset();
    ksidle::ModuleThread::End(&PwrManagerTool::MonitorThreadProc);
}
