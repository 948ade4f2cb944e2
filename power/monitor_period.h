#pragma once

#include <windows.h>

// How long the monitor thread waits between two checks of the schemes. A simulated power-policy
// library may ask for another pause within these bounds: a shorter one, so that tests of many
// processes need not wait for real cycles, or a far longer one, so that a test sees what only a
// power notification can have done. The platform's library has no such entry point.
namespace ksidle {

constexpr DWORD kCyclePauseMs = 2000;
constexpr DWORD kShortestCyclePauseMs = 50;
constexpr DWORD kLongestCyclePauseMs = 600000;

} // namespace ksidle
