#pragma once

#include "sim_control.h"

#include <windows.h>

#include <string>
#include <vector>

// The command line of simpower, parsed without touching the machine.
namespace ksidle::simpower {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the machine refused or the scheme is unknown
    kExitUsage = 2,     // bad command line
    kExitNoMachine = 3, // this Wine prefix is no simulated machine
};

enum class Verb {
    Help,
    List,
    Dump,
    Active,
    Set,
    Activate,
    Add,
    Remove,
    Reset,
    Refuse,
    Policy,
    Source,
    Suspend,
    Resume,
};

struct SettingName {
    const char* option; // as typed: "demote-threshold"; listed by the settings table's label
};

// In the simulated library's field order, which is the settings table's: time check, demote,
// promote, disable, scaling.
constexpr SettingName kSettingNames[] = {
    {"idle-time-check"}, {"demote-threshold"},       {"promote-threshold"},
    {"idle-disable"},    {"idle-threshold-scaling"},
};

// The machine's power sources as typed, with the value GUID_ACDC_POWER_SOURCE tells for each.
struct PowerSourceName {
    const char* word;
    DWORD source;
    const char* meaning;
};

constexpr PowerSourceName kPowerSourceNames[] = {
    {"ac", kSimMainsPower, "mains"},
    {"dc", kSimBatteryPower, "battery"},
    {"ups", kSimShortTermPower, "a short-term source such as a UPS"},
};

struct Command {
    Verb verb = Verb::Help;
    std::wstring scheme; // a GUID or a friendly name, as typed (set, activate, remove, refuse)
    int setting = 0;     // index into kSettingNames (set, refuse, policy)
    bool ac = true;      // set, refuse, policy
    DWORD value = 0;     // set, policy; refuse: the error the writes get, 0 to lift a refusal
    bool apply = true;   // set: an edit of the active scheme takes effect at once
    bool clear = false;  // refuse --clear, policy --clear
    bool all = false;    // --clear without a value: every refusal or policy is lifted
    GUID newScheme{};    // add
    std::wstring name;   // add
    DWORD source = 0;    // source: one of kPowerSourceNames
};

struct ParsedCommand {
    Command command;
    std::string error; // empty when the command line is good
};

// Parses the arguments after the program name.
ParsedCommand ParseCommand(const std::vector<std::wstring>& args);

const char* UsageText();

} // namespace ksidle::simpower
