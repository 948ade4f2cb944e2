// Prints the settings as the policy templates must offer them, one line each in the
// configuration key's order: "<value name> <lowest> <highest> <default>", with "opt-in" for the
// default of a setting that is not held unless configured; then the program lists,
// "list <subkey>".
#include "configuration.h"
#include "program_lists.h"

#include <cstdio>
#include <string>

namespace {

void Print(const wchar_t* name, const ksidle::ValueRange& range, const std::string& defaultText) {
    std::printf("%ls %lu %lu %s\n", name, static_cast<unsigned long>(range.lowest),
                static_cast<unsigned long>(range.highest), defaultText.c_str());
}

void Print(const wchar_t* name, const ksidle::ValueRange& range, DWORD defaultValue) {
    Print(name, range, std::to_string(defaultValue));
}

} // namespace

int main() {
    for (const ksidle::IdleSetting setting : ksidle::kConfigurationOrder) {
        const ksidle::IdleSettingInfo& info = ksidle::kIdleSettings[setting];
        // An opt-in setting has no default to hold: unconfigured, it is not held at all.
        const std::string defaultText =
            info.optIn ? "opt-in" : std::to_string(info.configuredDefault);
        Print(info.acValueName, info.range, defaultText);
        Print(info.dcValueName, info.range, defaultText);
    }
    for (const ksidle::HoldModeSettingInfo& info : ksidle::kHoldModeSettings)
        Print(info.valueName, info.range, info.defaultValue);
    for (const ksidle::ProgramListInfo& list : ksidle::kProgramLists)
        std::printf("list %ls\n", list.subkey);
    return 0;
}
