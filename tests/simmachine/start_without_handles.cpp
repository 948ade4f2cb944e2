// start_without_handles <program> [args...]: starts the program with none of this one's standard
// handles, waits for it and exits with its exit code. A windowless program started so can
// reach this program's console only by attaching to it, as from a command prompt.
#include "unique_resource.h"

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2)
        return 100;
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    for (int i = 2; i < argc; ++i)
        commandLine += L" \"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES; // and all three null
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return 101;
    const ksidle::UniqueHandle process(started.hProcess);
    const ksidle::UniqueHandle thread(started.hThread);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 102;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}
