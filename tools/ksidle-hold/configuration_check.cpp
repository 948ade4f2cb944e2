#include "text.h"
#include "configuration_check.h"

#include "configuration.h"
#include "idle_setting_table.h"
#include "program_support.h"

namespace ksidle::hold {
namespace {

std::string ConfigurationKeyText() {
    return "HKLM\\" + Utf8(kConfigurationKey) + RegistryViewText();
}

std::string RangeText(const ValueRange& range) {
    const std::string lowest = std::to_string(range.lowest);
    if (range.highest == MAXDWORD)
        return lowest + " or more";
    if (range.highest - range.lowest == 1)
        return lowest + " or " + std::to_string(range.highest);
    return lowest + " to " + std::to_string(range.highest);
}

bool InRange(const ValueRange& range, DWORD value) {
    return value >= range.lowest && value <= range.highest;
}

} // namespace

std::string RegistryViewText() {
    if constexpr (sizeof(void*) == 8)
        return " (64-bit view)";
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
        return " (32-bit view)";
    return {};
}

std::vector<std::string> RangeWarnings(const SchemeValues& configured) {
    std::vector<std::string> warnings;
    const std::string key = ConfigurationKeyText();
    for (const IdleSetting setting : kConfigurationOrder) {
        const IdleSettingInfo& info = kIdleSettings[setting];
        for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const bool ac = source == PowerSource::Ac;
            const DWORD value = FieldOf(ac ? configured.ac : configured.dc, setting);
            if (InRange(info.range, value))
                continue;
            warnings.push_back(Utf8(ac ? info.acValueName : info.dcValueName) + " in " + key +
                               " is " + std::to_string(value) + ", outside its range " +
                               RangeText(info.range) +
                               ": the module writes it as configured, and the system may refuse "
                               "it or misbehave");
        }
    }
    return warnings;
}

} // namespace ksidle::hold
