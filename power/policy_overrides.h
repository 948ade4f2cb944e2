#pragma once

#include "idle_setting_table.h"
#include "idle_settings.h"
#include "power_policy_api.h"

// The held values that a Windows policy (Group Policy, say) overrides: the scheme would store a
// value written there, but the policy's is the one in effect. PowerSettingAccessCheck tells them,
// where the library has it.
namespace ksidle {

// Whether the library can tell: without PowerSettingAccessCheck nothing is known to be
// overridden.
bool TellsPolicyOverrides(const OptionalPowerPolicyApi& api);

// Of the values in `checked`, those whose check answers ERROR_ACCESS_DISABLED_BY_POLICY: one check
// per setting and power source checked, bits as ValueBit gives them; 0 without the function. Any
// other answer is no override: the value is written as ever.
ValueMask PolicyOverriddenValues(const OptionalPowerPolicyApi& api,
                                 ValueMask checked = kAlwaysHeld);

// values with those of `kept` in place of the overridden ones: what a hold holds when it does
// not write those.
ProcessorIdleSettings WithOverriddenKept(const ProcessorIdleSettings& values,
                                         const ProcessorIdleSettings& kept, ValueMask overridden,
                                         PowerSource source);

} // namespace ksidle
