#pragma once

#include "exact_figures.h"
#include "measurements.h"
#include "options.h"
#include "running_hold.h"
#include "switch_latency.h"

#include <cstdio>
#include <vector>

namespace ksidle::bench {

// The rows as one Markdown table, with a line that says how they were measured.
// journalFlushMs: see MeasureJournalFlush.
void PrintTable(std::FILE* out, const Options& options, const std::vector<Row>& rows,
                double journalFlushMs);

// The figures of a process that holds only while a plug-in runs, on `schemes` schemes.
void PrintRunningHold(std::FILE* out, int schemes, const RunningFigures& figures);

// How soon a switch is held, with the notifications and with the looks alone.
void PrintSwitchToHeld(std::FILE* out, const SwitchFigures& figures);

// One line for each wrong exact figure: which, what it must be, what it was.
void PrintWrongFigures(std::FILE* out, const std::vector<WrongFigure>& wrong);

} // namespace ksidle::bench
