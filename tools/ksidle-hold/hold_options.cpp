#include "hold_options.h"

#include "option_parser.h"
#include "program_support.h"

#include <algorithm>
#include <utility>

namespace ksidle::hold {
namespace {

constexpr DWORD kMinIntervalMs = 20;
constexpr DWORD kMaxIntervalMs = 60000;
constexpr DWORD kMaxSeconds = 7UL * 24 * 3600;

enum class Option {
    Help,
    Version,
    Status,
    Recover,
    Config,
    Verify,
    Program,
    Module,
    Seconds,
    Interval,
    RunAfter,
    StopAfter
};

// Whether an option may come more than once: a graph runs and stops in turns, and asking for the
// help twice is no mistake; any other option given twice is, whichever one was meant.
enum class Repeats { No, Yes };

struct OptionWord {
    const wchar_t* word;
    Option option;
    Repeats repeats = Repeats::No;
};

constexpr OptionWord kOptions[] = {
    {L"--help", Option::Help, Repeats::Yes},
    {L"-h", Option::Help, Repeats::Yes},
    {L"/?", Option::Help, Repeats::Yes},
    {L"--version", Option::Version},
    {L"--status", Option::Status},
    {L"--recover", Option::Recover},
    {L"--config", Option::Config},
    {L"--verify", Option::Verify},
    {L"--program", Option::Program},
    {L"--module", Option::Module},
    {L"--seconds", Option::Seconds},
    {L"--interval", Option::Interval},
    {L"--run-after", Option::RunAfter, Repeats::Yes},
    {L"--stop-after", Option::StopAfter, Repeats::Yes},
};

// The command of an option that stands alone.
Command CommandOf(Option option) {
    switch (option) {
    case Option::Status:
        return Command::Status;
    case Option::Recover:
        return Command::Recover;
    case Option::Config:
        return Command::Config;
    case Option::Verify:
        return Command::Verify;
    default:
        return Command::Hold;
    }
}

// Takes one option and its value into `options`; says what is wrong, or nothing. `seen`: the
// options taken before.
std::string TakeOption(tools::ArgumentReader& reader, std::size_t argumentCount,
                       HoldOptions& options, std::vector<Option>& seen) {
    const std::wstring& arg = reader.Take();
    const OptionWord* word = tools::FindWord(kOptions, arg, tools::WordCase::Exact);
    if (word == nullptr)
        return "unknown argument: " + tools::PrintableAscii(arg);
    if (word->repeats == Repeats::No &&
        std::find(seen.begin(), seen.end(), word->option) != seen.end())
        return tools::PrintableAscii(arg) + " is given twice";
    seen.push_back(word->option);
    switch (word->option) {
    case Option::Help:
        options.help = true;
        break;
    case Option::Version:
        if (argumentCount != 1)
            return "--version takes no other arguments";
        options.version = true;
        break;
    case Option::Status:
    case Option::Recover:
        if (argumentCount != 1)
            return tools::PrintableAscii(arg) + " takes no other arguments";
        options.command = CommandOf(word->option);
        break;
    case Option::Verify:
        options.command = Command::Verify;
        break;
    case Option::Config: // what may come with it is checked once all are taken
        options.command = CommandOf(word->option);
        break;
    case Option::Program: {
        const auto name = reader.TakeValue();
        if (!name || name->empty())
            return "--program needs a program's file name";
        if (tools::FindWord(kOptions, *name, tools::WordCase::Exact) != nullptr)
            return "--program needs a program's file name, not the option " +
                   tools::PrintableAscii(*name);
        options.program = *name;
        break;
    }
    case Option::Module: {
        const auto path = reader.TakeValue();
        if (!path || path->empty())
            return "--module needs a path";
        // Another option where the path belongs: the path was left out.
        if (tools::FindWord(kOptions, *path, tools::WordCase::Exact) != nullptr)
            return "--module needs a path, not the option " + tools::PrintableAscii(*path);
        options.modulePath = *path;
        break;
    }
    case Option::Seconds: {
        const auto n = reader.TakeNumber(1, kMaxSeconds);
        if (!n)
            return "--seconds needs a whole number from 1 to " + std::to_string(kMaxSeconds);
        options.seconds = static_cast<unsigned>(*n);
        break;
    }
    case Option::RunAfter:
    case Option::StopAfter: {
        const bool run = word->option == Option::RunAfter;
        const auto n = reader.TakeNumber(0, kMaxSeconds);
        if (!n)
            return std::string(run ? "--run-after" : "--stop-after") + " needs seconds from 0 to " +
                   std::to_string(kMaxSeconds);
        (run ? options.runAfter : options.stopAfter).push_back(static_cast<unsigned>(*n));
        break;
    }
    case Option::Interval: {
        const auto n = reader.TakeNumber(kMinIntervalMs, kMaxIntervalMs);
        if (!n)
            return "--interval needs milliseconds from " + std::to_string(kMinIntervalMs) + " to " +
                   std::to_string(kMaxIntervalMs);
        options.intervalMs = static_cast<unsigned>(*n);
        break;
    }
    }
    return {};
}

// --config takes --program and nothing else, and --program belongs to it.
std::string WithConfigOnly(const HoldOptions& options, const std::vector<Option>& seen) {
    const bool config = options.command == Command::Config;
    if (!config && std::find(seen.begin(), seen.end(), Option::Program) != seen.end())
        return "--program goes with --config (ksidle-hold --config --program NAME.exe)";
    if (config && std::any_of(seen.begin(), seen.end(), [](Option option) {
            return option != Option::Config && option != Option::Program;
        }))
        return "--config takes no other arguments but --program NAME";
    return {};
}

// The graph's Runs and Stops, merged by time, alternate, beginning with a Run unless it runs from
// the creation; no two at the same time.
bool InTurns(const HoldOptions& options) {
    std::vector<std::pair<unsigned, bool>> changes; // seconds, runs
    for (const unsigned s : options.runAfter)
        changes.emplace_back(s, true);
    for (const unsigned s : options.stopAfter)
        changes.emplace_back(s, false);
    std::sort(changes.begin(), changes.end());
    bool running = options.RunsAtCreation();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].second == running || (i > 0 && changes[i].first == changes[i - 1].first))
            return false;
        running = changes[i].second;
    }
    return true;
}

// A Run or Stop at or after the release would never be sent: the release comes first.
std::string AfterTheRelease(const HoldOptions& options) {
    if (!options.seconds)
        return {};
    for (const auto& [name, times] :
         {std::pair<const char*, const std::vector<unsigned>&>{"--run-after", options.runAfter},
          {"--stop-after", options.stopAfter}})
        for (const unsigned s : times)
            if (s >= *options.seconds)
                return std::string(name) + " " + std::to_string(s) +
                       " is not before the release at --seconds " +
                       std::to_string(*options.seconds) + ": the graph would never get it";
    return {};
}

// --verify holds as a graph that runs from the creation, measuring for --seconds: the options
// that shape a hold's timeline have no place in it.
std::string NotForVerify(const HoldOptions& options, const std::vector<Option>& seen) {
    if (options.command != Command::Verify)
        return {};
    for (const OptionWord& word : kOptions)
        if (word.option != Option::Verify && word.option != Option::Seconds &&
            word.option != Option::Module && word.option != Option::Help &&
            std::find(seen.begin(), seen.end(), word.option) != seen.end())
            return "--verify takes only --seconds and --module, not " +
                   tools::PrintableAscii(word.word);
    return {};
}

} // namespace

ParsedArguments ParseArguments(const std::vector<std::wstring>& args) {
    ParsedArguments parsed;
    tools::ArgumentReader reader(args);
    std::vector<Option> seen;
    while (!reader.AtEnd() && parsed.error.empty())
        parsed.error = TakeOption(reader, args.size(), parsed.options, seen);
    if (parsed.error.empty())
        parsed.error = WithConfigOnly(parsed.options, seen);
    if (parsed.error.empty() && !InTurns(parsed.options))
        parsed.error = "--run-after and --stop-after must take turns, each later than the one "
                       "before (the graph runs from the creation unless --run-after comes first)";
    if (parsed.error.empty())
        parsed.error = AfterTheRelease(parsed.options);
    if (parsed.error.empty())
        parsed.error = NotForVerify(parsed.options, seen);
    return parsed;
}

const char* UsageText() {
    return "Usage: ksidle-hold [--module PATH] [--seconds N] [--interval MS]\n"
           "                   [--run-after S] [--stop-after S]\n"
           "       ksidle-hold --verify [--seconds S] [--module PATH]\n"
           "       ksidle-hold --status | --recover | --config [--program NAME] | --version\n"
           "\n"
           "Holds one ksidle plug-in the way a capture device's proxy filter does, prints\n"
           "every change of the active power scheme and of its processor-idle values, and\n"
           "on release tells whether each scheme got its own values back.\n"
           "\n"
           "  --module PATH   load the plug-in from this module instead of through COM\n"
           "                  (without it: COM when the class is registered, otherwise\n"
           "                  ksidle.ax beside this program; a registered module that\n"
           "                  cannot be loaded is reported, not replaced)\n"
           "  --seconds N     release after N seconds (default: on Enter or Ctrl+C)\n"
           "  --interval MS   how often to read the active scheme (default 200)\n"
           "  --run-after S   the graph runs S seconds after the creation (default: at once)\n"
           "  --stop-after S  the graph stops S seconds after the creation (default: at the\n"
           "                  release); both may come again, in turns, all before the\n"
           "                  release. With m_holdWhileRunning 1 the module holds only\n"
           "                  while the graph runs, and m_releaseDelayMs longer\n"
           "  --status        show the holders in this user's hold journal, the values they\n"
           "                  hold, and what a recovery would give back for those gone\n"
           "  --recover       give back what holders that are gone still hold\n"
           "  --config        show each value a hold would take, where it comes from (the\n"
           "                  policy key, the configuration key and its registry view, or\n"
           "                  the default), the lists of programs that hold and that never\n"
           "                  hold, and every stored value that is not used and why\n"
           "  --program NAME  with --config: whether the plug-ins of the program of that\n"
           "                  file name (obs64.exe, say) would hold, and by which rule\n"
           "  --verify        measure the share of time the processors spend in idle\n"
           "                  states deeper than C1 for S seconds (--seconds, default 5)\n"
           "                  with nothing held, then S seconds while holding, and say\n"
           "                  whether the hold is in effect (at most 1 % while holding);\n"
           "                  the figures come from the processor performance counters,\n"
           "                  on the simulated machine from its library's model\n"
           "  --version       print the program's version\n"
           "  --help, -h, /?  this text\n"
           "\n"
           "The module reads its configured values from HKLM\\Software\\Ambrel\\IDLE_Monitor\n"
           "(a 32-bit program: HKLM\\Software\\WOW6432Node\\Ambrel\\IDLE_Monitor); each\n"
           "REG_DWORD in HKLM\\Software\\Policies\\Ambrel\\IDLE_Monitor (the 64-bit view,\n"
           "for programs of both architectures) takes its value's place. The subkeys\n"
           "HoldPrograms and NeverHoldPrograms of either key list programs by file name,\n"
           "one REG_SZ each: with any entry in the first, only those programs hold; those\n"
           "in the second never do. A policy subkey with an entry replaces the key's.\n"
           "Values outside their setting's range are named on standard error before the\n"
           "hold, which runs all the same. Holders record what they hold in this user's\n"
           "hold journal, HKCU\\Software\\Ambrel\\IDLE_Monitor\\Holds, so that what a\n"
           "holder that is gone left held is given back (--status, --recover).\n"
           "\n"
           "Exit codes: 0 restored (--recover: nothing left to give back; --status: nothing\n"
           "for a recovery), 1 NOT restored (--recover: some value could not be given\n"
           "back, or holders that are gone left it under a record of a newer version of\n"
           "ksidle, which only that version gives back), 2 bad arguments, 3 module\n"
           "missing or cannot be loaded (also when the class is registered with it), 4\n"
           "class not registered, 5 power-policy library cannot serve, 6 plug-in creation\n"
           "failed, 7 the hold journal cannot be read (--recover: or could not be\n"
           "cleared), 8 still held by another holder, which gives the values back when it\n"
           "ends, 9 --status: a recovery is due (holders that are gone left values held or\n"
           "entries behind, also under a newer version's record),\n"
           "10 --config: some stored value is not used (another type, unreadable, out of\n"
           "the range of a value that takes none outside it, a name of no setting, or a\n"
           "list's value that names no program),\n"
           "11 --verify: no verdict (the idle-state counters cannot be read, the\n"
           "processors show no deep idle even with nothing held, or it was stopped),\n"
           "12 --verify: the hold is NOT in effect (and 0: in effect, and every value is\n"
           "back after it; 1: some value is NOT restored after it).\n";
}

} // namespace ksidle::hold
