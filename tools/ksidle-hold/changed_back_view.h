#pragma once

#include "power_reader.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ksidle::hold {

// The values that another program keeps setting back while a process holds them, each with
// the scheme, what it keeps being set to, how often since when, and the holder that writes it
// again each time. Nothing when there are none.
void PrintValuesChangedBack(std::FILE* out, const PowerReader& reader);

// The same of this process's own hold, as findings: "another program keeps setting AC idle
// disable of Balanced {...} back to 0 (4 times since ..., last at ...)".
std::vector<std::string> OwnValuesChangedBack(const PowerReader& reader);

} // namespace ksidle::hold
