#pragma once

// The ten power-policy entry points in binding order, by name and as bound. Needs
// ksidle_sim_client, whose table of names the simulated library's log uses too.

#include "power_policy_api.h"
#include "sim_client.h"

#include <array>

namespace ksidle::test {

constexpr std::size_t kEntryPointCount = 10;
static_assert(SimFn_Count == kEntryPointCount, "one simulated function per entry point");

inline std::array<const char*, kEntryPointCount> EntryPointNames() {
    std::array<const char*, kEntryPointCount> names{};
    for (std::size_t i = 0; i < kEntryPointCount; ++i)
        names[i] = sim::SimFunctionName(static_cast<int>(i));
    return names;
}

// The bound pointers as generic ones, for "all bound"/"all null" checks.
inline std::array<const void*, kEntryPointCount> EntryPoints(const PowerPolicyApi& api) {
    return {reinterpret_cast<const void*>(api.PowerSetActiveScheme),
            reinterpret_cast<const void*>(api.PowerGetActiveScheme),
            reinterpret_cast<const void*>(api.PowerEnumerate),
            reinterpret_cast<const void*>(api.PowerReadACValueIndex),
            reinterpret_cast<const void*>(api.PowerReadDCValueIndex),
            reinterpret_cast<const void*>(api.PowerReadACValue),
            reinterpret_cast<const void*>(api.PowerReadDCValue),
            reinterpret_cast<const void*>(api.PowerReadFriendlyName),
            reinterpret_cast<const void*>(api.PowerWriteACValueIndex),
            reinterpret_cast<const void*>(api.PowerWriteDCValueIndex)};
}

} // namespace ksidle::test
