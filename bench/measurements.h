#pragma once

#include "bench_library.h"
#include "module_calls.h"
#include "options.h"
#include "plugin_host.h"

#include <vector>

// The figures of one table row and the measurements that produce them.
namespace ksidle::bench {

// A hold's figures with the journal on or off, from the plug-in code linked into the benchmark.
struct HoldFigures {
    double firstCreationMs = 0;
    double lastReleaseMs = 0;
    double cycleCpuUs = 0;
};

struct Row {
    int schemes = 0;
    // The first creation in fresh processes: medians, and the longest creation.
    double freshLoadMs = 0;
    double freshCreationMs = 0;
    double freshCreationMaxMs = 0;
    // The module's calls in a fresh process: its start and release on the host's thread, an
    // unchanged cycle on its own.
    ModuleCalls freshStart;
    ModuleCalls freshCycle;
    ModuleCalls freshRelease;
    DWORD freshCyclePowerCalls = 0;
    DWORD freshCyclePowerWrites = 0;
    double firstCreationMs = 0;
    double firstCreationGoneHolderMs = 0;
    double lastReleaseMs = 0;
    HoldFigures journalOn;
    HoldFigures journalOff;
    // With the journal on, in a process whose last hold ended long enough ago for the journal's
    // emptied keys to be gone: the hold makes them again. Beside it, the holds without the
    // journal of the same turns.
    HoldFigures journalOnKeysAbsent;
    HoldFigures journalOffKeysAbsent;
    // The same calls made without the module: the simulated library's share of a cycle's CPU.
    double libraryCycleCpuUs = 0;
    double callsPerCycle = 0;
    double writesPerCycle = 0;
    double registryWritesPerCycle = 0;
    double holdCpuWithPluginMs = 0;
    double holdCpuWithoutMs = 0;
    double workingSetGrowthKiB = 0;
};

// The first plug-in of the process created through the module, and its release once the
// monitor thread has finished its first cycle and waits: medians over `runs`.
void MeasureFirstAndLast(const BenchLibrary& library, const tools::PluginHost& host, int runs,
                         Row& row);

// A difference of two medians of five swings by more than the journal's share: the turns are
// this many times the runs, except in a smoke run.
constexpr int kJournalShareTurnsPerRun = 10;
int JournalShareTurns(const Options& options);

// The same with the linked plug-in code, the journal on and off in turns: medians over `turns`
// of each; then as many turns again, each with the journal on after its emptied keys have gone
// and off.
void MeasureJournalShare(const BenchLibrary& library, int turns, Row& row);

// The first plug-in of the process created while the journal holds the record of a holder that
// was killed holding the active scheme: the creation gives its values back first. Median over
// `runs`.
void MeasureFirstCreationWithGoneHolder(const BenchLibrary& library, const tools::PluginHost& host,
                                        int runs, Row& row);

// RegFlushKey of the journal's key once a record is written, as a hold's start makes it: median
// over `runs`.
double MeasureJournalFlush(int runs);

// A power manager of our own, started, then cycled with nothing changed: thread CPU time per
// cycle with the journal on and off (median over `runs` of each, in turns), the power-policy
// calls of one cycle and its registry writes (journal on); and the CPU time of the cycle's calls
// made without the module (median over `runs`).
void MeasureUnchangedCycle(const BenchLibrary& library, int runs, double cpuTargetMs, Row& row);

// Working set after `creations` creations and releases of a first plug-in, less before.
void MeasureWorkingSetGrowth(const BenchLibrary& library, const tools::PluginHost& host,
                             int creations, Row& row);

// CPU time of child processes (this program again) that hold a plug-in, or none, for the hold
// time; all children run at once, one pair per row.
void MeasureHoldCpu(const Options& options, std::vector<Row>& rows);

// The child's side: the same set-up in both modes, then the hold.
int RunHoldChild(const HoldChild& child);

} // namespace ksidle::bench
