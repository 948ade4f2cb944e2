#include "measurements.h"

#include "child_process.h"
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

// The child reports its own CPU time: Wine does not give one process the times of another.
double ReportedCpuMs(ChildProcess& child) {
    const std::string report = child.Finish();
    char* end = nullptr;
    const double value = std::strtod(report.c_str(), &end);
    if (end == report.c_str() || value < 0)
        throw std::runtime_error("a child process reported no CPU time");
    return value;
}

} // namespace

void MeasureHoldCpu(const Options& options, std::vector<Row>& rows) {
    const unsigned milliseconds = static_cast<unsigned>(options.holdSeconds) * kMsPerSecond;
    std::vector<ChildProcess> withPlugin;
    std::vector<ChildProcess> without;
    for (const Row& row : rows) {
        withPlugin.emplace_back(HoldChildArguments(HoldChild{row.schemes, milliseconds, true}));
        without.emplace_back(HoldChildArguments(HoldChild{row.schemes, milliseconds, false}));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].holdCpuWithPluginMs = ReportedCpuMs(withPlugin[i]);
        rows[i].holdCpuWithoutMs = ReportedCpuMs(without[i]);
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
