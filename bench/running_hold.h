#pragma once

#include "bench_library.h"
#include "plugin_host.h"

// A process that holds only while a plug-in runs: what a graph's Run costs the caller, how soon
// the hold is in place, and what plug-ins that never run cost.
namespace ksidle::bench {

struct RunningFigures {
    double runReturnUs = 0;        // the Run notification itself, to its return
    double runToHeldMs = 0;        // from Run's return to the hold's activation of the scheme
    DWORD creationsWithoutRun = 0; // plug-ins created and released without a Run
    DWORD writesWithoutRun = 0;    // value writes and activations they caused
    DWORD callsWithoutRun = 0;     // power-policy calls of any kind they caused
};

// Sets the mode in the configuration key for the measurement and takes it out again: medians
// over `runs` on `schemes` schemes, then `creations` creations and releases without a Run.
RunningFigures MeasureRunningHold(const BenchLibrary& library, const tools::PluginHost& host,
                                  int schemes, int runs, int creations);

} // namespace ksidle::bench
