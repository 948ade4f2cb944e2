/*
 * Starts a child program with its standard input on a pipe and its output in a log file, then ends
 * it through that pipe or by force. Start comes first: it fills the process handle, the pipe's
 * write end, the id and the creation time that the rest relies on.
 */
#include "processes.h"
#include "process_start.h"
#include "text.h"
#include "unique_resource.h"

namespace ksidle::soak {
namespace {

// Quoted the way CommandLineToArgvW reads it back (paths hold no quotes).
std::wstring Quote(const std::wstring& arg) {
    // An empty argument still gets its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"" + arg;
    // A trailing backslash would escape the closing quote.
    for (auto it = arg.rbegin(); it != arg.rend() && *it == L'\\'; ++it)
        quoted += L'\\';
    return quoted + L"\"";
}

// Windows reuses process ids, so id and creation time together name one process; 0 when the time
// can't be read.
ULONGLONG CreationTimeOf(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

} // namespace

bool ChildProcess::Start(const std::wstring& exe, const std::vector<std::wstring>& args,
                         const std::wstring& logPath, std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueFileHandle log(CreateFileW(logPath.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) {
        error = "cannot create " + Utf8(logPath);
        return false;
    }
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    if (!CreatePipe(&inputRead, &inputWrite, &inherit, 0)) {
        error = "cannot make a pipe";
        return false;
    }
    // Closes our copy of the read end on return, so a write fails once the child is gone.
    UniqueHandle childInput(inputRead);
    m_input.reset(inputWrite);
    // Were the child to inherit the write end too, closing ours would never bring it end of input.
    SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = log.get();
    startup.hStdError = log.get();
    std::wstring line = Quote(exe);
    for (const std::wstring& arg : args)
        line += L" " + Quote(arg);
    PROCESS_INFORMATION process{};
    if (!StartChildProcess(exe.c_str(), line.data(), startup, process)) {
        error = "cannot start " + Utf8(exe) + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    CloseHandle(process.hThread);
    m_process.reset(process.hProcess);
    m_id = process.dwProcessId;
    m_creationTime = CreationTimeOf(process.hProcess);
    return true;
}

bool ChildProcess::SendLine() {
    DWORD written = 0;
    return m_input && WriteFile(m_input.get(), "\n", 1, &written, nullptr) && written == 1;
}

bool ChildProcess::PressEnter() {
    const bool pressed = SendLine();
    m_input.reset();
    return pressed;
}

void ChildProcess::Kill(UINT exitCode) {
    TerminateProcess(m_process.get(), exitCode);
    // TerminateProcess returns before the process is gone.
    WaitForSingleObject(m_process.get(), INFINITE);
    m_input.reset();
}

bool ChildProcess::Exited() const {
    return Wait(0);
}

DWORD ChildProcess::ExitCode() const {
    // Stays STILL_ACTIVE when the call fails, as it does without a process, although Exited() is
    // then true.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_process.get(), &code);
    return code;
}

bool ChildProcess::Wait(DWORD timeoutMs) const {
    // No process counts as ended; a timeout of 0 only polls.
    return m_process.get() == nullptr ||
           WaitForSingleObject(m_process.get(), timeoutMs) == WAIT_OBJECT_0;
}

} // namespace ksidle::soak
