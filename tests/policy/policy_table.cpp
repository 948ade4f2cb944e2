// Prints the settings as the policy templates must offer them, one line each in the
// configuration key's order: "<value name> <lowest> <highest> <default>"; then the program lists,
// "list <subkey>".
#include "configuration.h"
#include "program_lists.h"

#include <cstdio>

namespace {

void Print(const wchar_t* name, const ksidle::ValueRange& range, DWORD defaultValue) {
    std::printf("%ls %lu %lu %lu\n", name, static_cast<unsigned long>(range.lowest),
                static_cast<unsigned long>(range.highest),
                static_cast<unsigned long>(defaultValue));
}

} // namespace

int main() {
    for (const ksidle::IdleSetting setting : ksidle::kConfigurationOrder) {
        const ksidle::IdleSettingInfo& info = ksidle::kIdleSettings[setting];
        Print(info.acValueName, info.range, info.configuredDefault);
        Print(info.dcValueName, info.range, info.configuredDefault);
    }
    for (const ksidle::HoldModeSettingInfo& info : ksidle::kHoldModeSettings)
        Print(info.valueName, info.range, info.defaultValue);
    for (const ksidle::ProgramListInfo& list : ksidle::kProgramLists)
        std::printf("list %ls\n", list.subkey);
    return 0;
}
