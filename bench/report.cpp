#include "report.h"

#include "exact_figures.h"
#include "hold_journal.h"

#include <cmath>
#include <string>

namespace ksidle::bench {
namespace {

const char* Architecture() {
    return sizeof(void*) == 8 ? "x64" : "x86";
}

// Whole numbers without a fraction, others with one decimal.
std::string Count(double value) {
    char text[32];
    if (value == std::floor(value))
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure with the journal on, off, and the difference: the journal's share.
std::string OnOffShare(double on, double off, int decimals) {
    return Fixed(on, decimals) + " | " + Fixed(off, decimals) + " | " + Fixed(on - off, decimals);
}

void PrintJournalShare(std::FILE* out, const Options& options, const std::vector<Row>& rows) {
    std::fprintf(out,
                 "\nThe hold journal's share: the plug-in code linked into the benchmark, with the "
                 "journal on and off in %d turns; the share is the difference of the medians. The "
                 "end of a hold removes the journal's emptied keys, so each hold makes them again; "
                 "\"keys absent\": as many turns again, each hold with the journal on made after "
                 "checking that they had gone, each beside one with it off.\n\n",
                 JournalShareTurns(options));
    std::fprintf(out, "| Schemes | First plug-in creation, on (ms) | off (ms) | journal (ms) | "
                      "Last release, thread waiting, on (ms) | off (ms) | journal (ms) | "
                      "CPU per unchanged cycle, on (us) | off (us) | journal (us) | "
                      "Keys absent: first creation, on (ms) | off (ms) | journal (ms) | "
                      "last release, on (ms) | off (ms) | journal (ms) |\n");
    std::fprintf(out, "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
                      "---:|\n");
    for (const Row& row : rows)
        std::fprintf(
            out, "| %d | %s | %s | %s | %s | %s |\n", row.schemes,
            OnOffShare(row.journalOn.firstCreationMs, row.journalOff.firstCreationMs, 2).c_str(),
            OnOffShare(row.journalOn.lastReleaseMs, row.journalOff.lastReleaseMs, 2).c_str(),
            OnOffShare(row.journalOn.cycleCpuUs, row.journalOff.cycleCpuUs, 1).c_str(),
            OnOffShare(row.journalOnKeysAbsent.firstCreationMs,
                       row.journalOffKeysAbsent.firstCreationMs, 2)
                .c_str(),
            OnOffShare(row.journalOnKeysAbsent.lastReleaseMs,
                       row.journalOffKeysAbsent.lastReleaseMs, 2)
                .c_str());
}

// The module's calls that each cost a wineserver request, beside the times they explain.
void PrintModuleCalls(std::FILE* out, const std::vector<Row>& rows) {
    std::fprintf(
        out, "\nThe module's calls in a fresh process (counted through the plug-in code linked "
             "into the benchmark, in a process of its own): a start (the first creation) and a "
             "release on the host's thread, an unchanged cycle (its pause included) on the "
             "module's; registry calls (writes among them) and kernel calls. Counts, not times: "
             "they do not move with the machine. Module load of ksidle.ax before the first "
             "creation, median: ");
    for (std::size_t i = 0; i < rows.size(); ++i)
        std::fprintf(out, "%s%s ms (%d schemes)", i == 0 ? "" : ", ",
                     Fixed(rows[i].freshLoadMs, 2).c_str(), rows[i].schemes);
    std::fprintf(out, ".\n\n");
    std::fprintf(out, "| Schemes | Start: registry (writes) | kernel | Unchanged cycle: registry "
                      "(writes) | kernel | power-policy | Release: registry (writes) | kernel |\n");
    std::fprintf(out, "|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const auto registry = [](const ModuleCalls& calls) {
        return std::to_string(calls.Registry()) + " (" + std::to_string(calls.RegistryWrites()) +
               ")";
    };
    for (const Row& row : rows)
        std::fprintf(
            out, "| %d | %s | %lu | %s | %lu | %lu | %s | %lu |\n", row.schemes,
            registry(row.freshStart).c_str(), static_cast<unsigned long>(row.freshStart.Kernel()),
            registry(row.freshCycle).c_str(), static_cast<unsigned long>(row.freshCycle.Kernel()),
            static_cast<unsigned long>(row.freshCyclePowerCalls),
            registry(row.freshRelease).c_str(),
            static_cast<unsigned long>(row.freshRelease.Kernel()));
    if (rows.empty())
        return;
    const Row& first = rows.front();
    std::fprintf(out, "\nBy function, %d schemes. Start: %s. Unchanged cycle: %s. Release: %s.\n",
                 first.schemes, first.freshStart.Detail().c_str(),
                 first.freshCycle.Detail().c_str(), first.freshRelease.Detail().c_str());
}

} // namespace

void PrintTable(std::FILE* out, const Options& options, const std::vector<Row>& rows,
                double journalFlushMs) {
    std::fprintf(out,
                 "ksidle benchmark, %s, on the simulated power-policy library in memory%s. Times "
                 "are medians of %d run%s; a fresh process's first creation, median and longest "
                 "of %d processes. Power-policy calls per unchanged cycle are expected to be "
                 "%d + %d per scheme, with no writes, to the schemes or to the registry. A gone "
                 "holder's record: the active scheme left held by a killed process, given back "
                 "by the creation.\n\n",
                 Architecture(),
                 options.quick ? " (--quick: shortened, figures not meaningful)" : "", options.runs,
                 options.runs == 1 ? "" : "s", options.freshProcesses, kCallsPerCycle,
                 kCallsPerScheme);
    std::fprintf(out,
                 "| Schemes | First creation in a fresh process (ms) | longest (ms) | "
                 "First plug-in creation, holds one after another (ms) | First creation, gone "
                 "holder's record present (ms) | Last release, thread waiting (ms) | "
                 "CPU per unchanged cycle (us) | of it the simulated library's (us) | Calls per "
                 "cycle | Writes per cycle | Registry writes per cycle | "
                 "Process CPU, %d s holding a plug-in (ms) | Process CPU, %d s holding none (ms) | "
                 "Working-set growth, %d creations (KiB) |\n",
                 options.holdSeconds, options.holdSeconds, options.creations);
    std::fprintf(out, "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows)
        std::fprintf(
            out, "| %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
            row.schemes, Fixed(row.freshCreationMs, 2).c_str(),
            Fixed(row.freshCreationMaxMs, 2).c_str(), Fixed(row.firstCreationMs, 2).c_str(),
            Fixed(row.firstCreationGoneHolderMs, 2).c_str(), Fixed(row.lastReleaseMs, 2).c_str(),
            Fixed(row.journalOn.cycleCpuUs, 1).c_str(), Fixed(row.libraryCycleCpuUs, 1).c_str(),
            Count(row.callsPerCycle).c_str(), Count(row.writesPerCycle).c_str(),
            Count(row.registryWritesPerCycle).c_str(), Fixed(row.holdCpuWithPluginMs, 0).c_str(),
            Fixed(row.holdCpuWithoutMs, 0).c_str(), Fixed(row.workingSetGrowthKiB, 0).c_str());
    PrintModuleCalls(out, rows);
    PrintJournalShare(out, options, rows);
    std::fprintf(out,
                 "\nRegFlushKey of the journal's key after a record is written (once per record "
                 "a hold makes, before its first scheme write; included in the figures with the "
                 "journal on): %.3f ms\n",
                 journalFlushMs);
    std::fflush(out);
}

void PrintRunningHold(std::FILE* out, int schemes, const RunningFigures& figures) {
    std::fprintf(out,
                 "\nHolding only while a plug-in runs (m_holdWhileRunning 1), %d schemes: the "
                 "Run notification returns in %.1f us; the hold is in place (the scheme made "
                 "active) %.2f ms after it returned; %lu creations and releases without a Run "
                 "caused %lu writes and activations and %lu power-policy calls in all.\n",
                 schemes, figures.runReturnUs, figures.runToHeldMs,
                 static_cast<unsigned long>(figures.creationsWithoutRun),
                 static_cast<unsigned long>(figures.writesWithoutRun),
                 static_cast<unsigned long>(figures.callsWithoutRun));
    std::fflush(out);
}

void PrintSwitchToHeld(std::FILE* out, const SwitchFigures& figures) {
    std::fprintf(out,
                 "\nA switch of the active scheme, made by the benchmark's thread, until the new "
                 "scheme holds the configured values and is active again, %d switches on %d "
                 "schemes: with the power notifications, and with the looks alone (one every "
                 "%lu ms; each switch a share of that later than the last one was held, the "
                 "shares spread evenly over it). Cycles: the monitor thread's, per switch.\n\n",
                 figures.switches, figures.schemes,
                 static_cast<unsigned long>(figures.lookPauseMs));
    std::fprintf(out, "| Schemes | Notified: median (ms) | longest (ms) | cycles per switch | "
                      "Looks alone: median (ms) | longest (ms) | cycles per switch |\n");
    std::fprintf(out, "|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fprintf(
        out, "| %d | %s | %s | %s | %s | %s | %s |\n", figures.schemes,
        Fixed(figures.notified.medianMs, 2).c_str(), Fixed(figures.notified.longestMs, 2).c_str(),
        Fixed(figures.notified.cyclesPerSwitch, 2).c_str(),
        Fixed(figures.polled.medianMs, 1).c_str(), Fixed(figures.polled.longestMs, 1).c_str(),
        Fixed(figures.polled.cyclesPerSwitch, 2).c_str());
    std::fflush(out);
}

void PrintWrongFigures(std::FILE* out, const std::vector<WrongFigure>& wrong) {
    for (const WrongFigure& figure : wrong)
        std::fprintf(out, "ksidle-bench: wrong exact figure: %s: expected %s, found %s\n",
                     figure.figure.c_str(), figure.expected.c_str(), figure.found.c_str());
    std::fflush(out);
}

} // namespace ksidle::bench
