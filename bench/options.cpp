#include "options.h"

#include <stdexcept>

namespace ksidle::bench {
namespace {

constexpr char kHoldChildSwitch[] = "--hold-child";
constexpr char kFreshChildSwitch[] = "--fresh-child";
constexpr int kMaxSchemes = 10000;

int ParseCount(const std::string& text, const std::string& what, int minimum, int maximum) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < minimum || value > maximum)
        throw std::invalid_argument(what + " must be a whole number from " +
                                    std::to_string(minimum) + " to " + std::to_string(maximum) +
                                    ", not \"" + text + "\"");
    return value;
}

std::vector<int> ParseSchemeCounts(const std::string& text) {
    std::vector<int> counts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        counts.push_back(
            ParseCount(text.substr(start, comma - start), "--schemes", 1, kMaxSchemes));
        if (comma == std::string::npos)
            return counts;
        start = comma + 1;
    }
}

// The value after a switch, or an error naming the switch.
const std::string& ValueOf(const std::vector<std::string>& args, std::size_t& i) {
    if (i + 1 >= args.size())
        throw std::invalid_argument(args[i] + " needs a value");
    return args[++i];
}

// --quick shortens everything that a later switch does not set explicitly.
void ApplyQuick(Options& options) {
    options.runs = 1;
    options.holdSeconds = 1;
    options.creations = 20;
    options.cycleCpuTargetMs = 20;
    options.freshProcesses = 2;
    options.switches = 5;
}

} // namespace

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (const std::string& arg : args)
        if (arg == "--quick") {
            options.quick = true;
            ApplyQuick(options);
        }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--quick")
            continue;
        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--schemes")
            options.schemeCounts = ParseSchemeCounts(ValueOf(args, i));
        else if (arg == "--runs")
            options.runs = ParseCount(ValueOf(args, i), arg, 1, 99);
        else if (arg == "--hold-seconds")
            options.holdSeconds = ParseCount(ValueOf(args, i), arg, 1, 3600);
        else if (arg == "--creations")
            options.creations = ParseCount(ValueOf(args, i), arg, 1, 1000000);
        else if (arg == "--fresh-processes")
            options.freshProcesses = ParseCount(ValueOf(args, i), arg, 1, 1000);
        else if (arg == "--switches")
            options.switches = ParseCount(ValueOf(args, i), arg, 1, 1000);
        else
            throw std::invalid_argument("unknown argument \"" + arg + "\"");
    }
    return options;
}

bool ParseHoldChild(const std::vector<std::string>& args, HoldChild& child) {
    if (args.empty() || args[0] != kHoldChildSwitch)
        return false;
    if (args.size() != 4 || (args[3] != "plugin" && args[3] != "none"))
        throw std::invalid_argument("--hold-child needs <schemes> <milliseconds> plugin|none");
    child.schemes = ParseCount(args[1], "the scheme count", 1, kMaxSchemes);
    child.milliseconds = static_cast<unsigned>(ParseCount(args[2], "the hold time", 0, 3600000));
    child.withPlugin = args[3] == "plugin";
    return true;
}

std::wstring HoldChildArguments(const HoldChild& child) {
    return L"--hold-child " + std::to_wstring(child.schemes) + L" " +
           std::to_wstring(child.milliseconds) + (child.withPlugin ? L" plugin" : L" none");
}

bool ParseFreshChild(const std::vector<std::string>& args, FreshChild& child) {
    if (args.empty() || args[0] != kFreshChildSwitch)
        return false;
    if (args.size() != 3 || (args[2] != "time" && args[2] != "count"))
        throw std::invalid_argument("--fresh-child needs <schemes> time|count");
    child.schemes = ParseCount(args[1], "the scheme count", 1, kMaxSchemes);
    child.count = args[2] == "count";
    return true;
}

std::wstring FreshChildArguments(const FreshChild& child) {
    return L"--fresh-child " + std::to_wstring(child.schemes) +
           (child.count ? L" count" : L" time");
}

const char* Usage() {
    return "usage: ksidle-bench [--quick] [--schemes N,N,...] [--runs N] [--hold-seconds N]\n"
           "                    [--creations N] [--fresh-processes N] [--switches N]\n"
           "\n"
           "Measures the module on the simulated power-policy library (sim\\PowrProf.dll beside\n"
           "the program), which it loads first so that the module binds to it. Under Wine run it\n"
           "with WINEDLLOVERRIDES=powrprof=n,b. Prints Markdown tables, one row per scheme\n"
           "count. Exits 1, naming the figure, when one that must be exact (the power-policy\n"
           "calls of an unchanged cycle, its writes) is not what it must be.\n"
           "\n"
           "  --quick           one run of everything, shortened: a smoke run of a few seconds\n"
           "                    (its switches without notifications meet looks 200 ms apart)\n"
           "  --schemes N,...   scheme counts, one row each (default 3,30,300)\n"
           "  --runs N          repetitions whose median is printed (default 5)\n"
           "  --hold-seconds N  how long a child process holds a plug-in (default 20)\n"
           "  --creations N     creations and releases for the working-set growth (default 1000)\n"
           "  --fresh-processes N\n"
           "                    fresh processes whose first plug-in creation is timed, per\n"
           "                    scheme count (default 10)\n"
           "  --switches N      switches of the active scheme timed until they are held, with\n"
           "                    the power notifications and with the looks alone, on the\n"
           "                    first scheme count (default 50; the looks alone take about two\n"
           "                    seconds each)\n";
}

} // namespace ksidle::bench
