#pragma once

#include <windows.h>

// What ends a hold before its time: Ctrl+C or the console's closing, and Enter on standard input.
namespace ksidle::hold {

// Starts listening, once for the process. enterStops: Enter ends the hold too (a hold without
// --seconds); end of input does not, and a closed stdin then relies on --seconds or Ctrl+C.
void ListenForStop(bool enterStops);

// Set once a stop came, for a command that waits on it among other things.
HANDLE StopEvent();

// Waits up to `ms` for a stop; true once one came.
bool WaitForStop(DWORD ms);

} // namespace ksidle::hold
