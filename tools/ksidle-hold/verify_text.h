#pragma once

#include "power_reader.h"

#include <windows.h>

#include <string>
#include <vector>

// What --verify prints with: the steps of the verify and the judge of the schemes it held.
namespace ksidle::hold {

// One line on standard output, out at once.
void Print(const std::string& line);

// The parts with `separator` between each two.
std::string Joined(const std::vector<std::string>& parts, const char* separator);

// The scheme's friendly name, or its GUID where it has none.
std::string SchemeName(const PowerReader& reader, const GUID& scheme);

} // namespace ksidle::hold
