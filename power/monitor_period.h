#pragma once

#include <windows.h>

// How long the monitor thread waits between two checks of the schemes. A simulated power-policy
// library may ask for a shorter pause within these bounds, so that tests of many processes need
// not wait for real cycles; the platform's library has no such entry point.
namespace ksidle {

constexpr DWORD kCyclePauseMs = 2000;
constexpr DWORD kShortestCyclePauseMs = 50;

} // namespace ksidle
