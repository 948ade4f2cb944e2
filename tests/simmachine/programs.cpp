#include "programs.h"

#include "module_path.h"
#include "process_start.h"
#include "test_support.h"

#include <mutex>
#include <thread>

namespace ksidle::simmachine {
namespace {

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

} // namespace ksidle::simmachine
