#include "windows_policy.h"

#include "idle_setting_table.h"
#include "policy_overrides.h"
#include "power_policy_api.h"
#include "unique_resource.h"

#include <vector>

namespace ksidle::hold {

std::optional<ValueMask> ReadPolicyOverrides() {
    const UniqueModule library(LoadPowerPolicyLibrary());
    if (!library)
        return std::nullopt;
    OptionalPowerPolicyApi api;
    BindOptionalPowerPolicyApi(library.get(), api);
    if (!TellsPolicyOverrides(api))
        return std::nullopt;
    return PolicyOverriddenValues(api);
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
