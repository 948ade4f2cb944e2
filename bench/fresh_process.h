#pragma once

#include "measurements.h"
#include "options.h"

#include <vector>

// A capture program's first plug-in is its process's first: the module's first creation in
// fresh processes (this program again, one after another), and the module's calls of a start,
// an unchanged cycle and a release, counted in another fresh process.
namespace ksidle::bench {

// Fills each row's fresh-process figures.
void MeasureFreshProcesses(const Options& options, std::vector<Row>& rows);

// The child's side.
int RunFreshChild(const FreshChild& child);

} // namespace ksidle::bench
