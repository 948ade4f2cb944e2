#pragma once

#include "idle_setting_table.h"
#include "sim_control.h"
#include "sim_settings.h"

#include <windows.h>

#include <array>
#include <cstddef>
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
    Drop,
    Policy,
    Source,
    Suspend,
    Resume,
};

// simpower names a setting by its index in the settings table and in the simulated library alike.
static_assert(sim::NamesTheseSettings(kIdleSettings),
              "the simulated library's settings are not the settings table's");

constexpr std::size_t kLongestOption = 40; // characters of an option name, its zero included

struct SettingName {
    char option[kLongestOption]; // as typed: "demote-threshold"; listed by the table's label
};

// The settings table's labels with hyphens for spaces. A label too long for an option does not
// compile.
constexpr std::array<SettingName, kIdleSettingCount> OptionNames() {
    std::array<SettingName, kIdleSettingCount> names{};
    for (std::size_t s = 0; s < kIdleSettingCount; ++s) {
        const char* label = kIdleSettings[s].label;
        std::size_t i = 0;
        for (; label[i] != '\0'; ++i)
            names[s].option[i] = label[i] == ' ' ? '-' : label[i];
        names[s].option[i] = '\0';
    }
    return names;
}

// In the settings table's order.
constexpr std::array<SettingName, kIdleSettingCount> kSettingNames = OptionNames();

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
    std::wstring scheme; // a GUID or a friendly name, as typed (set, activate, remove, refuse,
                         // drop)
    int setting = 0;     // index into kSettingNames (set, refuse, drop, policy)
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
