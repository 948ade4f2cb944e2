#include "clocks.h"

#include <psapi.h>

#include <algorithm>
#include <stdexcept>

namespace ksidle::bench {
namespace {

constexpr double kFileTimeUnitsPerMs = 10000.0;

double Milliseconds(const FILETIME& time) {
    ULARGE_INTEGER units;
    units.LowPart = time.dwLowDateTime;
    units.HighPart = time.dwHighDateTime;
    return static_cast<double>(units.QuadPart) / kFileTimeUnitsPerMs;
}

LARGE_INTEGER Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

} // namespace

Stopwatch::Stopwatch() : m_start(Now()) {}

double Stopwatch::ElapsedMs() const {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const LONGLONG ticks = Now().QuadPart - m_start.QuadPart;
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

double ThreadCpuMs() {
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user))
        throw std::runtime_error("GetThreadTimes failed");
    return Milliseconds(kernel) + Milliseconds(user);
}

double ProcessCpuMs(HANDLE process) {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(process, &creation, &exit, &kernel, &user))
        throw std::runtime_error("GetProcessTimes failed");
    return Milliseconds(kernel) + Milliseconds(user);
}

SIZE_T WorkingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        throw std::runtime_error("GetProcessMemoryInfo failed");
    return counters.WorkingSetSize;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace ksidle::bench
