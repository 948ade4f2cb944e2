#include "pwr_manager_tool.h"

#include "seams.h"

namespace {

constexpr DWORD kCyclePauseMs = 2000;

// A failure that left no error code must still read as a failure.
HRESULT ThreadCreationError() {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

} // namespace

HRESULT PwrManagerTool::StartMonitorThread() {
    if (m_hMonitorThread != nullptr)
        return S_OK; // running, or ended on its own with the handle still held
    m_hMonitorThread = ksidle::Seams().createThread(nullptr, 0, &PwrManagerTool::MonitorThreadProc,
                                                    this, 0, nullptr);
    return m_hMonitorThread != nullptr ? S_OK : ThreadCreationError();
}

void PwrManagerTool::StopMonitorThread() {
    if (m_hMonitorThread == nullptr)
        return;
    // Without a stop event the thread has ended after its one cycle; there is nothing to signal.
    if (m_hStopEvent != nullptr)
        SetEvent(m_hStopEvent);
    // A cycle in progress finishes first; the thread ends at the wait that follows it.
    WaitForSingleObject(m_hMonitorThread, INFINITE);
    CloseHandle(m_hMonitorThread);
    m_hMonitorThread = nullptr;
}

DWORD WINAPI PwrManagerTool::MonitorThreadProc(LPVOID parameter) {
    auto* const tool = static_cast<PwrManagerTool*>(parameter);
    // The wait sleeps until the pause is over or the stop event is set, whichever comes first.
    // Anything but a time-out ends the thread: the event was set, or there is no event.
    do {
        tool->CheckForChanges();
    } while (ksidle::Seams().waitForSingleObject(tool->m_hStopEvent, kCyclePauseMs) ==
             WAIT_TIMEOUT);
    return 0;
}
