#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ksidle::hold {

// Exit codes of ksidle-hold, distinct per failure so scripts can tell them apart.
enum ExitCode : int {
    kExitRestored = 0,        // every value of every scheme held is back (or kept your edit)
    kExitNotRestored = 1,     // some value did not come back
    kExitUsage = 2,           // bad command line
    kExitModuleMissing = 3,   // the module cannot be found, loaded or does not serve the class
    kExitNotRegistered = 4,   // the class is not registered and no module is beside the tool
    kExitPowerPolicy = 5,     // the power-policy library cannot serve the readings
    kExitCreationFailed = 6,  // the module was found but the plug-in could not be created
    kExitJournalUnusable = 7, // --status, --recover: the hold journal cannot be read
    kExitStillHeld = 8,     // the values not back are another live holder's to give back at its end
    kExitRecoveryDue = 9,   // --status: holders that are gone left something for a recovery
    kExitValueNotUsed = 10, // --config: a value in the policy or configuration key is not used
    kExitNoVerdict = 11,    // --verify: deep idle cannot be measured here, or shows none unheld
    kExitNotInEffect = 12,  // --verify: deep idle is not kept away while holding
};

enum class Command {
    Hold,    // hold a plug-in and judge the release
    Status,  // --status: show the hold journal
    Recover, // --recover: give back what holders that are gone still hold
    Config,  // --config: show the values a hold would take and where they come from
    Verify,  // --verify: measure deep idle unheld and while holding
};

struct HoldOptions {
    Command command = Command::Hold;
    std::wstring modulePath;         // empty: through COM, else the module beside the tool
    std::optional<unsigned> seconds; // hold this long instead of waiting for Enter or Ctrl+C;
                                     // --verify: measure this long, unheld and then holding
    unsigned intervalMs = 200;       // how often the active scheme is read
    // As a graph that runs and stops at these seconds after the creation, in turns, in place of
    // one that runs for the whole hold. Without a Run time the graph runs from the creation.
    std::vector<unsigned> runAfter;
    std::vector<unsigned> stopAfter;

    // --config --program NAME: whether the plug-ins of the program of that file name would hold.
    std::wstring program;

    bool RunsAtCreation() const { return runAfter.empty(); }
    bool help = false;
    bool version = false; // --version: print it and do nothing else
};

struct ParsedArguments {
    HoldOptions options;
    std::string error; // empty when the command line is good
};

// Parses the arguments after the program name.
ParsedArguments ParseArguments(const std::vector<std::wstring>& args);

const char* UsageText();

} // namespace ksidle::hold
