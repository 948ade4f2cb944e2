#pragma once

#include "program_lists.h"

#include <string>
#include <vector>

// The lists of programs that hold and that never hold, as ksidle-hold shows them: where each
// comes from, its entries, what is stored there and not used, and whether a program holds.
namespace ksidle::hold {

// For --config: each list with where it comes from ("none", "from the policy key", ...), then
// its entries, one a line; an entry given with a folder says that only its file name counts.
std::vector<std::string> ProgramListLines(const ProgramLists& lists);

// One line for each subkey that cannot be read and for each value that names no program, first
// of the configuration key, then of the policy key, for each list.
std::vector<std::string> ProgramListWarnings(const ProgramLists& lists);

// Whether either key has a subkey of the lists with any value in it.
bool AnyProgramListStored(const ProgramLists& lists);

// Why the program holds or not: "NeverHoldPrograms of the policy key names it".
std::string RuleText(const ProgramLists& lists, ProgramRule rule);

// For --config --program: "obs64.exe would hold: HoldPrograms of the configuration key (64-bit
// view) names it". `program` may be given with a folder.
std::string WouldHoldLine(const ProgramLists& lists, const std::wstring& program);

} // namespace ksidle::hold
