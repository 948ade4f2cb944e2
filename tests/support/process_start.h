#pragma once

#include <windows.h>

namespace ksidle {

// CreateProcessW with the handles in startup inherited. Wine now and then fails a start itself
// with ERROR_INTERNAL_ERROR when many processes start on a busy host; such a start is tried
// again, a few times. Any other error is the caller's to report.
inline bool StartChildProcess(const wchar_t* exe, wchar_t* commandLine, STARTUPINFOW& startup,
                              PROCESS_INFORMATION& process) {
    constexpr int kTries = 4;
    constexpr DWORD kPauseMs = 200;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(exe, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process))
            return true;
        if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == kTries)
            return false;
        Sleep(kPauseMs);
    }
}

} // namespace ksidle
