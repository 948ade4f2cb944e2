#include "child_process.h"

#include "module_path.h"

#include <stdexcept>

namespace ksidle::bench {
namespace {

std::wstring ProgramPath() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        throw std::runtime_error("cannot find the path of this program");
    return path;
}

} // namespace

ChildProcess::ChildProcess(const std::wstring& arguments) {
    UniqueHandle childOutput = CreateOutputPipe();
    std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = childOutput.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        throw std::runtime_error("cannot start a child process (error " +
                                 std::to_string(GetLastError()) + ")");
    const UniqueHandle thread(info.hThread); // not needed
    m_process.reset(info.hProcess);
}

ChildProcess::~ChildProcess() {
    if (m_process.get() != nullptr && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
        TerminateProcess(m_process.get(), 1);
}

std::string ChildProcess::Finish() {
    WaitForSingleObject(m_process.get(), INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(m_process.get(), &code);
    if (code != 0)
        throw std::runtime_error("a child process failed with exit code " + std::to_string(code));
    return ReadReport();
}

// Returns the child's end; ours stays here and is not inherited.
UniqueHandle ChildProcess::CreateOutputPipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle write;
    if (!CreatePipe(m_output.put(), write.put(), &inheritable, 0) ||
        !SetHandleInformation(m_output.get(), HANDLE_FLAG_INHERIT, 0))
        throw std::runtime_error("cannot create a pipe for a child process");
    return write;
}

// Whatever the ended child wrote; other children may still hold the pipe's write end, so only
// what is there is read, never waiting for its end.
std::string ChildProcess::ReadReport() const {
    std::string report;
    DWORD available = 0;
    while (PeekNamedPipe(m_output.get(), nullptr, 0, nullptr, &available, nullptr) &&
           available > 0) {
        std::string chunk(available, '\0');
        DWORD read = 0;
        if (!ReadFile(m_output.get(), &chunk[0], available, &read, nullptr) || read == 0)
            break;
        report.append(chunk, 0, read);
    }
    return report;
}

} // namespace ksidle::bench
