#include "programs.h"

#include "module_path.h"
#include "process_start.h"
#include "test_support.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace ksidle::simmachine {
namespace {

// A program that shows nothing new for this long hangs: a test waits for what it shows, not for
// a time, and gives up only then.
constexpr auto kOutputWait = std::chrono::seconds(60);
constexpr DWORD kExitWaitMs = 60000;

// Quoted the way CommandLineToArgvW reads it back.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring CommandLine(const std::wstring& exe, const std::vector<std::wstring>& args) {
    std::wstring line = Quote(exe);
    for (const std::wstring& arg : args)
        line += L" " + Quote(arg);
    return line;
}

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    std::string clean;
    for (char c : text) {
        if (c != '\r')
            clean += c;
    }
    return clean;
}

// A child started by another thread while a child's ends are open here would inherit them too,
// and keep that child's output open past its end: one start at a time.
std::mutex g_starting;

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

// The child's end is inheritable, ours is not.
Pipe MakePipe(bool childWrites) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    CreatePipe(pipe.read.put(), pipe.write.put(), &inherit, 0);
    SetHandleInformation((childWrites ? pipe.read : pipe.write).get(), HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

UniqueHandle Spawn(const std::wstring& exe, const std::vector<std::wstring>& args, HANDLE in,
                   HANDLE out, HANDLE err) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring line = CommandLine(exe, args);
    if (!StartChildProcess(exe.c_str(), line.data(), startup, process))
        return UniqueHandle();
    const UniqueHandle thread(process.hThread); // not needed
    return UniqueHandle(process.hProcess);
}

} // namespace

std::wstring BinPath(const std::wstring& name) {
    return ProgramFolderFile(name.c_str());
}

ProgramResult RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                         DWORD timeoutMs) {
    Pipe output;
    Pipe errors;
    UniqueHandle process;
    ProgramResult result;
    {
        const std::lock_guard<std::mutex> one(g_starting);
        Pipe input = MakePipe(false);
        output = MakePipe(true);
        errors = MakePipe(true);
        process = Spawn(exe, args, input.read.get(), output.write.get(), errors.write.get());
        if (!process) {
            result.exitCode = GetLastError();
            result.err = "cannot start the program";
            return result;
        }
        // Only the child holds the writing ends now, so the reads end when it does; its input
        // ends at once.
        output.write.reset();
        errors.write.reset();
    }
    std::thread outReader([&] { result.out = ReadAll(output.read.get()); });
    std::thread errReader([&] { result.err = ReadAll(errors.read.get()); });
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), WAIT_TIMEOUT);
        WaitForSingleObject(process.get(), INFINITE);
    }
    outReader.join();
    errReader.join();
    GetExitCodeProcess(process.get(), &result.exitCode);
    return result;
}

ProgramResult Simpower(const std::vector<std::wstring>& args) {
    return RunProgram(BinPath(L"simpower.exe"), args);
}

UniqueHandle StartProgram(const std::wstring& exe, const std::vector<std::wstring>& args) {
    const std::lock_guard<std::mutex> one(g_starting);
    return Spawn(exe, args, nullptr, nullptr, nullptr);
}

WatchedProgram::WatchedProgram(const std::wstring& exe, const std::vector<std::wstring>& args) {
    const std::lock_guard<std::mutex> one(g_starting);
    Pipe input = MakePipe(false);
    Pipe output = MakePipe(true);
    Pipe errors = MakePipe(true);
    m_process = Spawn(exe, args, input.read.get(), output.write.get(), errors.write.get());
    if (!m_process)
        return;
    m_pid = GetProcessId(m_process.get());
    m_input = std::move(input.write);
    m_output = std::move(output.read);
    m_errors = std::move(errors.read);
    m_open = 2;
    m_outReader = std::thread([this] { Read(m_output.get(), m_out); });
    m_errReader = std::thread([this] { Read(m_errors.get(), m_err); });
}

WatchedProgram::~WatchedProgram() {
    if (m_process && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.get(), 1);
        WaitForSingleObject(m_process.get(), kExitWaitMs);
    }
    if (m_outReader.joinable())
        m_outReader.join();
    if (m_errReader.joinable())
        m_errReader.join();
}

void WatchedProgram::Read(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        const std::lock_guard<std::mutex> lock(m_lock);
        for (DWORD i = 0; i < read; ++i)
            if (buffer[i] != '\r')
                into += buffer[i];
        m_arrived.notify_all();
    }
    const std::lock_guard<std::mutex> lock(m_lock);
    --m_open;
    m_arrived.notify_all();
}

bool WatchedProgram::WaitForOutput(const std::string& text, std::size_t count) {
    const auto found = [&] {
        std::size_t seen = 0;
        for (std::size_t at = m_out.find(text); at != std::string::npos && seen < count;
             at = m_out.find(text, at + 1))
            ++seen;
        return seen >= count;
    };
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (found())
            return true;
        if (m_open == 0)
            return false;
        const std::size_t before = m_out.size() + m_err.size();
        // Anything new starts the wait again: only a program that shows nothing is given up.
        if (!m_arrived.wait_for(lock, kOutputWait, [&] {
                return m_out.size() + m_err.size() != before || m_open == 0;
            }))
            return false;
    }
}

std::string WatchedProgram::Output() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_out;
}

void WatchedProgram::Type(const std::string& text) {
    DWORD written = 0;
    WriteFile(m_input.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

ProgramResult WatchedProgram::Finish() {
    ProgramResult result;
    if (!m_process) {
        result.exitCode = ERROR_FILE_NOT_FOUND;
        result.err = "cannot start the program";
        return result;
    }
    Type("\n");
    if (WaitForSingleObject(m_process.get(), kExitWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(m_process.get(), WAIT_TIMEOUT);
        WaitForSingleObject(m_process.get(), INFINITE);
    }
    m_outReader.join();
    m_errReader.join();
    GetExitCodeProcess(m_process.get(), &result.exitCode);
    const std::lock_guard<std::mutex> lock(m_lock);
    result.out = m_out;
    result.err = m_err;
    return result;
}

} // namespace ksidle::simmachine
