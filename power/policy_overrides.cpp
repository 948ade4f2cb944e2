#include "policy_overrides.h"

namespace ksidle {

bool TellsPolicyOverrides(const OptionalPowerPolicyApi& api) {
    return api.PowerSettingAccessCheck != nullptr;
}

ValueMask PolicyOverriddenValues(const OptionalPowerPolicyApi& api, ValueMask checked) {
    if (!TellsPolicyOverrides(api))
        return 0;
    unsigned overridden = 0;
    for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
        const POWER_DATA_ACCESSOR access = source == PowerSource::Ac
                                               ? ACCESS_AC_POWER_SETTING_INDEX
                                               : ACCESS_DC_POWER_SETTING_INDEX;
        for (const IdleSetting setting : kApplyOrder) {
            if (Holds(checked, source, setting) &&
                api.PowerSettingAccessCheck(access, &kIdleSettings[setting].id) ==
                    ERROR_ACCESS_DISABLED_BY_POLICY)
                overridden |= ValueBit(source, setting);
        }
    }
    return static_cast<ValueMask>(overridden);
}

ProcessorIdleSettings WithOverriddenKept(const ProcessorIdleSettings& values,
                                         const ProcessorIdleSettings& kept, ValueMask overridden,
                                         PowerSource source) {
    ProcessorIdleSettings result = values;
    for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
        const auto setting = static_cast<IdleSetting>(i);
        if ((overridden & ValueBit(source, setting)) != 0)
            FieldOf(result, setting) = FieldOf(kept, setting);
    }
    return result;
}

} // namespace ksidle
