// A DLL whose only code starts threads of its own through ModuleThread, so that a test can see
// what those threads hold of it: the test frees the DLL and looks whether it is still loaded.
#include "module_thread.h"

#include <windows.h>

namespace {

DWORD g_creationError = ERROR_SUCCESS;

HANDLE WINAPI FailingCreation(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                              LPDWORD) {
    SetLastError(g_creationError);
    return nullptr;
}

struct Waiting {
    HANDLE go = nullptr;
    DWORD exitCode = 0;
};
Waiting g_waiting;

DWORD WINAPI WaitThenEnd(LPVOID parameter) {
    const Waiting& waiting = *static_cast<const Waiting*>(parameter);
    WaitForSingleObject(waiting.go, INFINITE);
    ksidle::ModuleThread::End(&WaitThenEnd, waiting.exitCode);
}

} // namespace

// A start whose thread creation fails with error: what GetLastError then says, or
// ERROR_INVALID_HANDLE when a thread came all the same.
extern "C" __declspec(dllexport) DWORD ModuleThreadProbeFailingStart(DWORD error) {
    g_creationError = error;
    const ksidle::UniqueHandle thread =
        ksidle::ModuleThread::Start(&WaitThenEnd, &g_waiting, &FailingCreation);
    return thread ? ERROR_INVALID_HANDLE : GetLastError();
}

// A thread that waits for go, then ends with exitCode; its handle, for the caller to close.
extern "C" __declspec(dllexport) HANDLE ModuleThreadProbeStart(HANDLE go, DWORD exitCode) {
    g_waiting = Waiting{go, exitCode};
    return ksidle::ModuleThread::Start(&WaitThenEnd, &g_waiting).release();
}
