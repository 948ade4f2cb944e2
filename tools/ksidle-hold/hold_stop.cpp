#include "hold_stop.h"

#include "unique_resource.h"

namespace ksidle::hold {
namespace {

// Set once the hold is to end; it lives as long as the process.
HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

DWORD WINAPI WaitForEnter(LPVOID) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n' || c == '\r') {
            SetEvent(g_stop);
            break;
        }
    }
    return 0;
}

} // namespace

void ListenForStop(bool enterStops) {
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (enterStops) {
        // The thread runs on its own; its handle is not needed.
        const UniqueHandle waiter(CreateThread(nullptr, 0, WaitForEnter, nullptr, 0, nullptr));
    }
}

HANDLE StopEvent() {
    return g_stop;
}

bool WaitForStop(DWORD ms) {
    return WaitForSingleObject(g_stop, ms) == WAIT_OBJECT_0;
}

} // namespace ksidle::hold
