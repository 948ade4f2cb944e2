#pragma once

#include "measurements.h"
#include "options.h"

#include <cstdio>
#include <vector>

namespace ksidle::bench {

// The rows as one Markdown table, with a line that says how they were measured.
// journalFlushMs: see MeasureJournalFlush.
void PrintTable(std::FILE* out, const Options& options, const std::vector<Row>& rows,
                double journalFlushMs);

} // namespace ksidle::bench
