#include "process_runs.h"

#include "unique_resource.h"

namespace ksidle {

bool ProcessRuns(const HolderId& process) {
    const UniqueHandle handle(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.processId));
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    if (!handle || !GetProcessTimes(handle.get(), &created, &exited, &kernel, &user) ||
        !GetExitCodeProcess(handle.get(), &code))
        return false;
    const ULONGLONG creation =
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return creation == process.creationTime && code == STILL_ACTIVE;
}

bool ProcessIdRuns(DWORD processId) {
    const UniqueHandle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    DWORD code = 0;
    return handle && GetExitCodeProcess(handle.get(), &code) && code == STILL_ACTIVE;
}

} // namespace ksidle
