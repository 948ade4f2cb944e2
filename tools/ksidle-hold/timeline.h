#pragma once

#include <windows.h>

#include <string>

// The timeline that a hold prints as it goes: each line stamped with the local time of day to
// the millisecond.
namespace ksidle::hold {

// One line of the timeline: `format` with up to two texts in place of its "%s".
void Say(const char* format, const std::string& a = {}, const std::string& b = {});

// The local time of day `ms` from now, as the timeline stamps it: "12:00:01.250".
std::string ClockTextIn(DWORD ms);

} // namespace ksidle::hold
