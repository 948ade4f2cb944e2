#pragma once

#include <string>
#include <vector>

// What one run of the benchmark measures, from its command line.
namespace ksidle::bench {

struct Options {
    std::vector<int> schemeCounts = {3, 30, 300};
    int runs = 5;                  // repetitions whose median is printed
    int holdSeconds = 20;          // how long each child process holds (or does not hold)
    int creations = 1000;          // creations and releases for the working-set growth
    double cycleCpuTargetMs = 400; // thread CPU to spend per cycle measurement
    int freshProcesses = 10;       // processes whose first creation is timed, per row
    int switches = 50; // switches of the active scheme timed, with notifications and without
    bool quick = false;
    bool help = false;
};

// A child process started by the benchmark itself: holds a plug-in, or none, for a while.
struct HoldChild {
    int schemes = 0;
    unsigned milliseconds = 0;
    bool withPlugin = false;
};

// A child process started by the benchmark itself: a fresh process whose first plug-in is
// timed, or whose module calls are counted.
struct FreshChild {
    int schemes = 0;
    bool count = false;
};

// Throws std::invalid_argument with a message fit for the user.
Options ParseOptions(const std::vector<std::string>& args);
// Recognises the child's arguments; false when args are not a child's.
bool ParseHoldChild(const std::vector<std::string>& args, HoldChild& child);
// The arguments that make the benchmark run as that child.
std::wstring HoldChildArguments(const HoldChild& child);
bool ParseFreshChild(const std::vector<std::string>& args, FreshChild& child);
std::wstring FreshChildArguments(const FreshChild& child);

const char* Usage();

} // namespace ksidle::bench
