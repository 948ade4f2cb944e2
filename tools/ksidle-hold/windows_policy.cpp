#include "windows_policy.h"

#include "idle_setting_table.h"
#include "policy_overrides.h"

namespace ksidle::hold {

std::optional<ValueMask> ReadPolicyOverrides(const OptionalPowerPolicyApi& api) {
    if (!TellsPolicyOverrides(api))
        return std::nullopt;
    return PolicyOverriddenValues(api);
}

bool HoldsAsTheModuleHolds(const SchemeValues& seen, const SchemeValues& configured,
                           ValueMask overridden) {
    return seen.ac == WithOverriddenKept(configured.ac, seen.ac, overridden, PowerSource::Ac) &&
           seen.dc == WithOverriddenKept(configured.dc, seen.dc, overridden, PowerSource::Dc);
}

std::string OverriddenText(ValueMask overridden) {
    std::string text;
    for (const IdleSetting setting : kSchemeOrder)
        for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc})
            if ((overridden & ValueBit(source, setting)) != 0)
                text += (text.empty() ? "" : ", ") + ValueLabelOf(setting, source);
    return text;
}

std::string OverriddenSourcesText(ValueMask overridden, std::size_t setting) {
    const auto s = static_cast<IdleSetting>(setting);
    const bool ac = (overridden & ValueBit(PowerSource::Ac, s)) != 0;
    const bool dc = (overridden & ValueBit(PowerSource::Dc, s)) != 0;
    if (!ac && !dc)
        return {};
    return std::string("overridden by Windows policy (") +
           (ac && dc ? "AC, DC"
            : ac     ? "AC"
                     : "DC") +
           ")";
}

} // namespace ksidle::hold
