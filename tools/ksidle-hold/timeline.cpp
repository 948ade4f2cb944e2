#include "timeline.h"

#include <cstdio>

namespace ksidle::hold {

void Say(const char* format, const std::string& a, const std::string& b) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::printf("%02u:%02u:%02u.%03u  ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::printf(format, a.c_str(), b.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

std::string ClockTextIn(DWORD ms) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart += 10000ULL * ms; // 100 ns units
    const FILETIME later{ticks.LowPart, ticks.HighPart};
    FILETIME local;
    SYSTEMTIME t;
    FileTimeToLocalFileTime(&later, &local);
    FileTimeToSystemTime(&local, &t);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond,
                  t.wMilliseconds);
    return text;
}

} // namespace ksidle::hold
