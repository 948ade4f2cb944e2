#pragma once

#include <windows.h>

#include <vector>

// Wall clock, CPU time and memory of this process and its children.
namespace ksidle::bench {

class Stopwatch {
public:
    Stopwatch();
    double ElapsedMs() const;

private:
    LARGE_INTEGER m_start{};
};

// Kernel plus user time of the calling thread. Wine counts it in 10 ms steps, so a measurement
// must run long enough for that to vanish.
double ThreadCpuMs();
// Kernel plus user time of a process (it may have ended).
double ProcessCpuMs(HANDLE process);
// The current working set of this process.
SIZE_T WorkingSetBytes();

double Median(std::vector<double> values);

} // namespace ksidle::bench
