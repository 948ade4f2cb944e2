#pragma once

#include <windows.h>

// The active scheme's GUIDs handed out by PowerGetActiveScheme, which the caller gives back
// with LocalFree.
namespace ksidle::sim {

// A copy of `active` in LocalAlloc memory, counted as held until the caller frees it; null when
// memory runs out.
GUID* HandOutActiveScheme(const GUID& active);

// How many handed-out GUIDs the process still holds.
DWORD ActiveSchemesHeld();

// Stops counting what was handed out so far.
void ForgetHandedOut();

} // namespace ksidle::sim
