#include "measurements.h"

#include "clocks.h"
#include "module_path.h"
#include "program_support.h"
#include "registry_scratch.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

constexpr unsigned kMsPerSecond = 1000;

std::wstring ProgramPath() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        throw std::runtime_error("cannot find the path of this program");
    return path;
}

// This program again, as a child in hold mode, with its output on a pipe of ours. The child
// reports its own CPU time there: Wine does not give one process the times of another.
class ChildProcess {
public:
    explicit ChildProcess(const HoldChild& child) {
        UniqueHandle childOutput = CreateOutputPipe();
        std::wstring commandLine = L"\"" + ProgramPath() + L"\" " + HoldChildArguments(child);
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
    ~ChildProcess() {
        // Only on an error path: a child left running would hold its plug-in on.
        if (m_process.get() != nullptr && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
            TerminateProcess(m_process.get(), 1);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) noexcept = default;

    // Waits for the end and returns the CPU time that the child reported.
    double FinishCpuMs() {
        WaitForSingleObject(m_process.get(), INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(m_process.get(), &code);
        if (code != 0)
            throw std::runtime_error("a child process failed with exit code " +
                                     std::to_string(code));
        return ParseReport(ReadReport());
    }

private:
    // Returns the child's end; ours stays here and is not inherited.
    UniqueHandle CreateOutputPipe() {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        UniqueHandle write;
        if (!CreatePipe(m_output.put(), write.put(), &inheritable, 0) ||
            !SetHandleInformation(m_output.get(), HANDLE_FLAG_INHERIT, 0))
            throw std::runtime_error("cannot create a pipe for a child process");
        return write;
    }

    // Whatever the ended child wrote; other children may still hold the pipe's write end, so
    // only what is there is read, never waiting for its end.
    std::string ReadReport() const {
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

    static double ParseReport(const std::string& report) {
        char* end = nullptr;
        const double value = std::strtod(report.c_str(), &end);
        if (end == report.c_str() || value < 0)
            throw std::runtime_error("a child process reported no CPU time");
        return value;
    }

    UniqueHandle m_output;
    UniqueHandle m_process;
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
        const BenchLibrary library;
        library.Populate(child.schemes);
        const tools::PluginHost host(ProgramFolderFile(L"ksidle.ax"));
        ComPtr<tools::AggregatingOuter> plugin;
        if (child.withPlugin)
            plugin = host.CreatePlugin();
        Sleep(child.milliseconds);
    }
    // The whole process so far, every thread of it, start-up included in both modes alike.
    std::printf("%.1f\n", ProcessCpuMs(GetCurrentProcess()));
    std::fflush(stdout);
    return 0;
}

} // namespace ksidle::bench
