#pragma once

#include "idle_settings.h"

#include <optional>
#include <string>

// The held values that a Windows policy overrides, as the system's power-policy library tells
// them to this tool: the module does not write those, and the policy's values are in effect.
namespace ksidle::hold {

// Bits as ValueBit gives them; nothing when the library cannot tell (it lacks
// PowerSettingAccessCheck, or cannot be loaded).
std::optional<ValueMask> ReadPolicyOverrides();

// "AC idle disable, DC demote threshold", in the order of the settings, AC before DC.
std::string OverriddenText(ValueMask overridden);

// "overridden by Windows policy (AC, DC)": what a row of setting shows; empty when neither of
// its values is overridden.
std::string OverriddenSourcesText(ValueMask overridden, std::size_t setting);

} // namespace ksidle::hold
