#include "measurements.h"

#include "clocks.h"
#include "registry_scratch.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

constexpr unsigned kMsPerSecond = 1000;

std::wstring ProgramPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("cannot find the path of this program");
    return std::wstring(path, length);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }

    HANDLE Get() const { return m_handle; }
    HANDLE* Put() {
        Close();
        return &m_handle;
    }
    void Close() {
        if (m_handle != nullptr)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// This program again, as a child in hold mode, with its output on a pipe of ours. The child
// reports its own CPU time there: Wine does not give one process the times of another.
class ChildProcess {
public:
    explicit ChildProcess(const HoldChild& child) {
        Handle childOutput = CreateOutputPipe();
        std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + HoldChildArguments(child);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = childOutput.Get();
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                            &startup, &info))
            throw std::runtime_error("cannot start a child process (error " +
                                     std::to_string(GetLastError()) + ")");
        CloseHandle(info.hThread);
        *m_process.Put() = info.hProcess;
    }
    ~ChildProcess() {
        // Only on an error path: a child left running would hold its plug-in on.
        if (m_process.Get() != nullptr && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.Get(), 1);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) noexcept = default;

    // Waits for the end and returns the CPU time that the child reported.
    double FinishCpuMs() {
        WaitForSingleObject(m_process.Get(), INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(m_process.Get(), &code);
        if (code != 0)
            throw std::runtime_error("a child process failed with exit code " +
                                     std::to_string(code));
        return ParseReport(ReadReport());
    }

private:
    // Returns the child's end; ours stays here and is not inherited.
    Handle CreateOutputPipe() {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        Handle write;
        if (!CreatePipe(m_output.Put(), write.Put(), &inheritable, 0) ||
            !SetHandleInformation(m_output.Get(), HANDLE_FLAG_INHERIT, 0))
            throw std::runtime_error("cannot create a pipe for a child process");
        return write;
    }

    // Whatever the ended child wrote; other children may still hold the pipe's write end, so
    // only what is there is read, never waiting for its end.
    std::string ReadReport() const {
        std::string report;
        DWORD available = 0;
        while (PeekNamedPipe(m_output.Get(), nullptr, 0, nullptr, &available, nullptr) &&
               available > 0) {
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!ReadFile(m_output.Get(), &chunk[0], available, &read, nullptr) || read == 0)
                break;
            report.append(chunk, 0, read);
        }
        return report;
    }

    static double ParseReport(const std::string& report) {
        char* end = nullptr;
        const double value = std::strtod(report.c_str(), &end);
        if (end == report.c_str() || value < 0)
            throw std::runtime_error("a child process reported no CPU time");
        return value;
    }

    Handle m_output;
    Handle m_process;
};

} // namespace

void MeasureHoldCpu(const Options& options, std::vector<Row>& rows) {
    const unsigned milliseconds = static_cast<unsigned>(options.holdSeconds) * kMsPerSecond;
    std::vector<ChildProcess> withPlugin;
    std::vector<ChildProcess> without;
    for (const Row& row : rows) {
        withPlugin.emplace_back(HoldChild{row.schemes, milliseconds, true});
        without.emplace_back(HoldChild{row.schemes, milliseconds, false});
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].holdCpuWithPluginMs = withPlugin[i].FinishCpuMs();
        rows[i].holdCpuWithoutMs = without[i].FinishCpuMs();
    }
}

int RunHoldChild(const HoldChild& child) {
    {
        const RegistryScratch registry;
        const SimMachine machine;
        machine.Populate(child.schemes);
        const PluginModule module(ProgramFolderFile(L"ksidle.ax"));
        ComRef<IUnknown> plugin;
        if (child.withPlugin)
            plugin = module.CreateAggregatedPlugin();
        Sleep(child.milliseconds);
    }
    // The whole process so far, every thread of it, start-up included in both modes alike.
    std::printf("%.1f\n", ProcessCpuMs(GetCurrentProcess()));
    std::fflush(stdout);
    return 0;
}

} // namespace ksidle::bench
