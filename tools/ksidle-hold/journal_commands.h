#pragma once

#include <cstdio>

// ksidle-hold --status and --recover: the hold journal shown, and the recovery run on demand.
namespace ksidle::hold {

// Prints the holders in the journal, the values they hold and why, and what a recovery would
// give back for those that are gone. Returns the exit code.
int ShowStatus(std::FILE* out, std::FILE* err);

// Gives back what holders that are gone still hold, printing each value given back and each
// left alone with why. Returns the exit code.
int RecoverNow(std::FILE* out, std::FILE* err);

} // namespace ksidle::hold
