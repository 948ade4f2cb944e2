// ksidle-bench: measures the module and its power manager on the simulated power-policy
// library and prints one Markdown table. Not a test: it reports figures and judges none.

#include "exact_figures.h"
#include "fresh_process.h"
#include "measurements.h"
#include "module_path.h"
#include "options.h"
#include "plugin_host.h"
#include "registry_scratch.h"
#include "running_hold.h"
#include "report.h"
#include "switch_latency.h"
#include "bench_library.h"
#include "com_initialization.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ksidle::bench;
using ksidle::ProgramFolderFile;
using ksidle::tools::PluginHost;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Progress(const char* what, int schemes) {
    std::fprintf(stderr, "ksidle-bench: %d schemes: %s\n", schemes, what);
}

Row MeasureRow(const Options& options, const BenchLibrary& library, const PluginHost& host,
               int schemes) {
    Row row;
    row.schemes = schemes;
    Progress("first creation and last release", schemes);
    MeasureFirstAndLast(library, host, options.runs, row);
    Progress("the same with the journal on and off", schemes);
    MeasureJournalShare(library, JournalShareTurns(options), row);
    Progress("first creation with a gone holder's record", schemes);
    MeasureFirstCreationWithGoneHolder(library, host, options.runs, row);
    Progress("unchanged cycles", schemes);
    MeasureUnchangedCycle(library, options.runs, options.cycleCpuTargetMs, row);
    Progress("creations and releases", schemes);
    MeasureWorkingSetGrowth(library, host, options.creations, row);
    return row;
}

int RunBenchmark(const Options& options) {
    const RegistryScratch registry;
    const ksidle::ComInitialization com(COINIT_MULTITHREADED); // as the host of a capture graph
    const BenchLibrary library;
    const PluginHost host(ProgramFolderFile(L"ksidle.ax"));

    std::vector<Row> rows;
    for (const int schemes : options.schemeCounts)
        rows.push_back(MeasureRow(options, library, host, schemes));
    MeasureFreshProcesses(options, rows);
    std::fprintf(stderr, "ksidle-bench: the journal's flush\n");
    const double journalFlushMs = MeasureJournalFlush(options.runs);
    std::fprintf(stderr, "ksidle-bench: child processes holding for %d s\n", options.holdSeconds);
    MeasureHoldCpu(options, rows);

    std::fprintf(stderr, "ksidle-bench: holding only while running\n");
    constexpr int kCreationsWithoutRun = 100;
    const RunningFigures running = MeasureRunningHold(library, host, options.schemeCounts.front(),
                                                      options.runs, kCreationsWithoutRun);

    std::fprintf(stderr, "ksidle-bench: switches of the active scheme\n");
    const SwitchFigures switches = MeasureSwitchToHeld(
        library, host, std::max(2, options.schemeCounts.front()), options.switches, options.quick);

    PrintTable(stdout, options, rows, journalFlushMs);
    PrintRunningHold(stdout, options.schemeCounts.front(), running);
    PrintSwitchToHeld(stdout, switches);
    const std::vector<WrongFigure> wrong = WrongExactFigures(rows, running);
    PrintWrongFigures(stderr, wrong);
    return wrong.empty() ? 0 : kExitFailure;
}

int Run(const std::vector<std::string>& args) {
    HoldChild child;
    if (ParseHoldChild(args, child))
        return RunHoldChild(child);
    FreshChild fresh;
    if (ParseFreshChild(args, fresh))
        return RunFreshChild(fresh);
    const Options options = ParseOptions(args);
    if (options.help) {
        std::fputs(Usage(), stdout);
        return 0;
    }
    return RunBenchmark(options);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Run(args);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "ksidle-bench: %s\n\n%s", error.what(), Usage());
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ksidle-bench: %s\n", error.what());
        return kExitFailure;
    }
}
