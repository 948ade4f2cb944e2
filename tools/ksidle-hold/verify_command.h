#pragma once

#include "hold_options.h"

#include <windows.h>

namespace ksidle::hold {

// --verify: measures the share of time the processors spend in idle states deeper than C1 with
// nothing held, then while one plug-in holds, releases the plug-in and says whether the hold
// keeps deep idle away. `stop` (Ctrl+C) ends it early, releasing what it holds. Returns the
// exit code.
int VerifyHold(const HoldOptions& options, HANDLE stop);

} // namespace ksidle::hold
