#include "pwr_manager_tool.h"

#include "module_path.h"
#include "monitor_period.h"
#include "proc_address.h"
#include "seams.h"

namespace {

using ksidle::kCyclePauseMs;
using ksidle::kShortestCyclePauseMs;

// The entry point of a simulated library that asks for a shorter pause. An answer out of range
// is no answer.
constexpr const char* kCyclePauseEntryPoint = "SimGetCyclePause";

DWORD CyclePauseOf(HMODULE library) {
    if (library == nullptr)
        return kCyclePauseMs;
    using PauseQuery = DWORD(WINAPI*)();
    const auto query = ksidle::ProcAddress<PauseQuery>(library, kCyclePauseEntryPoint);
    const DWORD pause = query != nullptr ? query() : 0;
    return pause >= kShortestCyclePauseMs && pause <= kCyclePauseMs ? pause : kCyclePauseMs;
}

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
    if (m_hLoopEnded != nullptr)
        // The module stays while its thread still runs in it.
        m_hThreadModule = ksidle::ReferenceModuleAt(
            reinterpret_cast<const void*>(&PwrManagerTool::MonitorThreadProc));
    if (m_hThreadModule != nullptr)
        m_hMonitorThread = ksidle::Seams().createThread(
            nullptr, 0, &PwrManagerTool::MonitorThreadProc, this, 0, nullptr);
    if (m_hMonitorThread != nullptr)
        return S_OK;
    // Nothing taken for a thread that never started stays behind.
    const HRESULT error = LastErrorAsHresult();
    if (m_hThreadModule != nullptr)
        FreeLibrary(m_hThreadModule);
    if (m_hLoopEnded != nullptr)
        CloseHandle(m_hLoopEnded);
    m_hThreadModule = nullptr;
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
    m_hThreadModule = nullptr;
    CloseHandle(m_hMonitorThread);
    m_hMonitorThread = nullptr;
}

void PwrManagerTool::GiveUpJournalWaits(bool giveUp) {
    m_hold.GiveUpLockWaits(giveUp);
}

DWORD WINAPI PwrManagerTool::MonitorThreadProc(LPVOID parameter) {
    auto* const tool = static_cast<PwrManagerTool*>(parameter);
    // Read now: once the loop has ended, the manager may be gone.
    const HANDLE loopEnded = tool->m_hLoopEnded;
    const HMODULE module = tool->m_hThreadModule;
    const DWORD pause = CyclePauseOf(tool->m_hPowrProf_DllHandle);
    // The wait sleeps until the pause is over or the stop event is set, whichever comes first.
    // Anything but a time-out ends the loop: the event was set, or there is no event.
    DWORD waited = WAIT_TIMEOUT;
    do {
        tool->CheckForChanges();
        waited = ksidle::Seams().waitForSingleObject(tool->m_hStopEvent, pause);
    } while (waited == WAIT_TIMEOUT);
    SetEvent(loopEnded);
    // The module may be unloaded as this reference goes; the call does not return into it.
    FreeLibraryAndExitThread(module, 0);
}
