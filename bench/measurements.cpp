#include "measurements.h"

#include "clocks.h"
#include "gone_holder.h"
#include "hold_journal.h"
#include "holder_identity.h"
#include "linked_plugin.h"
#include "pwr_manager_tool.h"
#include "module_calls.h"
#include "monitor_cycle_watch.h"
#include "seams.h"

#include <functional>
#include <stdexcept>

namespace ksidle::bench {
namespace {

constexpr DWORD kCycleTimeoutMs = 10000;
// Time for the monitor thread to get from its cycle's last power-policy call into its wait;
// far below the monitor's pause (kCyclePauseMs), so the release still meets the thread waiting.
constexpr DWORD kSettleMs = 50;
constexpr int kCountedCycles = 3;
constexpr int kCyclesPerClockRead = 10;
constexpr int kWarmUpCreations = 5;
constexpr double kBytesPerKiB = 1024.0;

void WaitForFirstCycle(const BenchLibrary& library, DWORD from) {
    MonitorCycleWatch watch(library, from);
    watch.WaitForCycleEnd(kCycleTimeoutMs);
}

// Runs cycles until the thread has spent `targetMs` of CPU time; Wine's thread clock moves in
// 10 ms steps, so fewer cycles would measure the clock rather than the cycle. Emptying the
// simulation's log keeps its memory flat and costs next to nothing.
template <typename Cycle>
double CpuPerCycleUs(const BenchLibrary& library, double targetMs, const Cycle& cycle) {
    const double start = ThreadCpuMs();
    double spent = 0;
    long cycles = 0;
    do {
        library.ClearLog();
        for (int i = 0; i < kCyclesPerClockRead; ++i)
            cycle();
        cycles += kCyclesPerClockRead;
        spent = ThreadCpuMs() - start;
    } while (spent < targetMs);
    return spent * 1000.0 / static_cast<double>(cycles);
}

struct HoldTimes {
    std::vector<double> creations;
    std::vector<double> releases;
};

// The first plug-in's creation, and its release once the monitor thread has finished its first
// cycle and waits.
void TimeOneHold(const BenchLibrary& library, int schemes,
                 const std::function<ComPtr<tools::AggregatingOuter>()>& create, HoldTimes& times) {
    library.Populate(schemes);
    const DWORD from = library.LogCount();
    const Stopwatch creation;
    ComPtr<tools::AggregatingOuter> plugin = create();
    times.creations.push_back(creation.ElapsedMs());

    WaitForFirstCycle(library, from);
    Sleep(kSettleMs);

    const Stopwatch release;
    plugin.reset();
    times.releases.push_back(release.ElapsedMs());
}

// The end of a hold removes the journal's keys that it leaves empty before it returns.
void RequireJournalKeysGone() {
    const std::shared_ptr<HoldJournal> journal = HoldJournal::ForThisProcess();
    if (!journal)
        throw std::runtime_error("the hold journal cannot be opened");
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, journal->KeyPath().c_str(), 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_FILE_NOT_FOUND)
        throw std::runtime_error("the journal's emptied keys outlive the hold");
}

// The first cycle still sees the scheme as it was before the manager's own writes; the ones
// after it find nothing changed.
void StartPastFirstCycle(PwrManagerTool& tool) {
    tool.StartMonitor(nullptr, nullptr);
    tool.CheckForChanges();
}

// The power-policy calls and registry writes of one unchanged cycle, with the journal on.
void CountUnchangedCycle(const BenchLibrary& library, Row& row) {
    library.Populate(row.schemes);
    const ModuleCallCounter counter;
    PwrManagerTool tool;
    StartPastFirstCycle(tool);
    library.ClearLog();
    const ModuleCalls before = counter.Host();
    for (int i = 0; i < kCountedCycles; ++i)
        tool.CheckForChanges();
    const ModuleCalls cycles = counter.Host() - before;
    const CallCounts counts = library.CountCalls();
    row.callsPerCycle = static_cast<double>(counts.calls) / kCountedCycles;
    row.writesPerCycle = static_cast<double>(counts.writes) / kCountedCycles;
    row.registryWritesPerCycle = static_cast<double>(cycles.RegistryWrites()) / kCountedCycles;
    const ModuleCalls beforeStop = counter.Host();
    tool.StopMonitor();
    // The end of the hold removes its journal record: a counter that saw nothing counts
    // nothing.
    if ((counter.Host() - beforeStop).RegistryWrites() == 0)
        throw std::runtime_error("the registry write counter missed the journal write at the "
                                 "end of the hold");
}

void CreateAndRelease(const BenchLibrary& library, const tools::PluginHost& host) {
    ComPtr<tools::AggregatingOuter> plugin = host.CreatePlugin();
    plugin.reset();
    library.ClearLog(); // the simulation's log would otherwise grow with every creation
}

} // namespace

void MeasureFirstAndLast(const BenchLibrary& library, const tools::PluginHost& host, int runs,
                         Row& row) {
    HoldTimes times;
    for (int run = 0; run < runs; ++run)
        TimeOneHold(
            library, row.schemes, [&] { return host.CreatePlugin(); }, times);
    row.firstCreationMs = Median(times.creations);
    row.lastReleaseMs = Median(times.releases);
}

int JournalShareTurns(const Options& options) {
    return options.quick ? options.runs : kJournalShareTurnsPerRun * options.runs;
}

void MeasureJournalShare(const BenchLibrary& library, int turns, Row& row) {
    HoldTimes on;
    HoldTimes off;
    for (int turn = 0; turn < turns; ++turn)
        for (const bool journal : {true, false}) {
            const JournalSwitch journalSwitch(journal);
            TimeOneHold(library, row.schemes, &CreateLinkedPlugin, journal ? on : off);
        }
    row.journalOn.firstCreationMs = Median(on.creations);
    row.journalOn.lastReleaseMs = Median(on.releases);
    row.journalOff.firstCreationMs = Median(off.creations);
    row.journalOff.lastReleaseMs = Median(off.releases);

    // Holds that find the keys gone and make them again, each beside a hold without the journal.
    HoldTimes absent;
    HoldTimes absentOff;
    RequireJournalKeysGone();
    for (int turn = 0; turn < turns; ++turn) {
        {
            const JournalSwitch journalSwitch(true);
            TimeOneHold(library, row.schemes, &CreateLinkedPlugin, absent);
        }
        const JournalSwitch journalSwitch(false);
        TimeOneHold(library, row.schemes, &CreateLinkedPlugin, absentOff);
        RequireJournalKeysGone();
    }
    row.journalOnKeysAbsent.firstCreationMs = Median(absent.creations);
    row.journalOnKeysAbsent.lastReleaseMs = Median(absent.releases);
    row.journalOffKeysAbsent.firstCreationMs = Median(absentOff.creations);
    row.journalOffKeysAbsent.lastReleaseMs = Median(absentOff.releases);
}

void MeasureFirstCreationWithGoneHolder(const BenchLibrary& library, const tools::PluginHost& host,
                                        int runs, Row& row) {
    const HolderId gone = EndedProcess();
    std::vector<double> creations;
    for (int run = 0; run < runs; ++run) {
        library.Populate(row.schemes);
        LeaveHeldBy(library, gone);
        const Stopwatch creation;
        ComPtr<tools::AggregatingOuter> plugin = host.CreatePlugin();
        creations.push_back(creation.ElapsedMs());
        plugin.reset();
        RequireOwnValuesBack(library);
    }
    row.firstCreationGoneHolderMs = Median(creations);
}

double MeasureJournalFlush(int runs) {
    HoldRecord record;
    record.scheme =
        GUID{0x6b8f3e2a, 0x1c4d, 0x4e5f, {0x9a, 0x0b, 0x1c, 0x2d, 0x3e, 0x4f, 0x50, 0x61}};
    record.holders.push_back(CurrentHolderEntry(SchemeValues{}));
    std::vector<double> flushes;
    for (int run = 0; run < runs; ++run) {
        const std::unique_ptr<JournalSession> journal = JournalSession::Begin();
        if (!journal || !journal->Write(record))
            throw std::runtime_error("the journal cannot be written");
        const Stopwatch flush;
        const bool flushed = journal->Flush();
        flushes.push_back(flush.ElapsedMs());
        // The session leaves no key behind once the record is gone.
        journal->Remove(record.scheme);
        if (!flushed)
            throw std::runtime_error("the journal's key cannot be flushed");
    }
    return Median(flushes);
}

void MeasureUnchangedCycle(const BenchLibrary& library, int runs, double cpuTargetMs, Row& row) {
    CountUnchangedCycle(library, row);
    std::vector<double> on;
    std::vector<double> off;
    for (int run = 0; run < runs; ++run)
        for (const bool journal : {true, false}) {
            const JournalSwitch journalSwitch(journal);
            library.Populate(row.schemes);
            PwrManagerTool tool;
            StartPastFirstCycle(tool);
            (journal ? on : off).push_back(CpuPerCycleUs(library, cpuTargetMs, [&] {
                tool.CheckForChanges();
            }));
            tool.StopMonitor();
        }
    std::vector<double> alone;
    library.Populate(row.schemes);
    for (int run = 0; run < runs; ++run)
        alone.push_back(CpuPerCycleUs(library, cpuTargetMs,
                                      [&] { library.ReplayUnchangedCycle(row.schemes); }));
    library.ClearLog();
    row.journalOn.cycleCpuUs = Median(on);
    row.journalOff.cycleCpuUs = Median(off);
    row.libraryCycleCpuUs = Median(alone);
}

void MeasureWorkingSetGrowth(const BenchLibrary& library, const tools::PluginHost& host,
                             int creations, Row& row) {
    library.Populate(row.schemes);
    // The first creations fill caches and heaps that later ones reuse.
    for (int i = 0; i < kWarmUpCreations; ++i)
        CreateAndRelease(library, host);
    const auto before = static_cast<double>(WorkingSetBytes());
    for (int i = 0; i < creations; ++i)
        CreateAndRelease(library, host);
    const auto after = static_cast<double>(WorkingSetBytes());
    row.workingSetGrowthKiB = (after - before) / kBytesPerKiB;
}

} // namespace ksidle::bench
