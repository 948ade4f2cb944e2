#pragma once

#include "idle_settings.h"
#include "power_policy_api.h"
#include "scheme_values.h"

#include <optional>
#include <string>

// The held values that a Windows policy overrides, as the system's power-policy library tells
// them to this tool: the module does not write those, and the policy's values are in effect.
namespace ksidle::hold {

// Bits as ValueBit gives them; nothing when the library cannot tell (it lacks
// PowerSettingAccessCheck).
std::optional<ValueMask> ReadPolicyOverrides(const OptionalPowerPolicyApi& api);

// Whether `seen` holds `configured` as the module holds it: a value it does not write, since a
// Windows policy overrides it, counts as held at whatever the scheme stores.
bool HoldsAsTheModuleHolds(const SchemeValues& seen, const SchemeValues& configured,
                           ValueMask overridden);

// "AC idle disable, DC demote threshold", in the order of the settings, AC before DC.
std::string OverriddenText(ValueMask overridden);

// "overridden by Windows policy (AC, DC)": what a row of setting shows; empty when neither of
// its values is overridden.
std::string OverriddenSourcesText(ValueMask overridden, std::size_t setting);

} // namespace ksidle::hold
