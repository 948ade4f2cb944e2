#pragma once

// The ten power-policy entry points in binding order, each under the name the platform's library
// exports it by and with its place in the manager's table. Written out here on purpose, apart
// from the list the build uses, so that a name misspelt, missing or out of order there shows.

#include "power_policy_api.h"
#include "proc_address.h"

#include <array>
#include <cstddef>
#include <type_traits>

namespace ksidle::test {

struct EntryPoint {
    const char* name;
    // The table's member as a generic pointer, for "all bound"/"all null" checks.
    const void* (*bound)(const PowerPolicyApi& api);
    // Where the member sits in the table, for its order.
    std::size_t (*offset)();
    // Looks the entry point up by `name` in `module` into the table's member.
    bool (*bind)(PowerPolicyApi& api, HMODULE module, const char* name);
};

template <auto Member> struct EntrySlot {
    using Function = std::remove_reference_t<decltype(std::declval<PowerPolicyApi&>().*Member)>;

    static const void* Bound(const PowerPolicyApi& api) {
        return reinterpret_cast<const void*>(api.*Member);
    }
    static std::size_t Offset() {
        static const PowerPolicyApi api{};
        return static_cast<std::size_t>(reinterpret_cast<const char*>(&(api.*Member)) -
                                        reinterpret_cast<const char*>(&api));
    }
    static bool Bind(PowerPolicyApi& api, HMODULE module, const char* name) {
        api.*Member = ProcAddress<Function>(module, name);
        return api.*Member != nullptr;
    }
};

template <auto Member> constexpr EntryPoint Entry(const char* name) {
    return {name, &EntrySlot<Member>::Bound, &EntrySlot<Member>::Offset, &EntrySlot<Member>::Bind};
}

inline constexpr std::array<EntryPoint, 10> kEntryPoints = {
    Entry<&PowerPolicyApi::PowerSetActiveScheme>("PowerSetActiveScheme"),
    Entry<&PowerPolicyApi::PowerGetActiveScheme>("PowerGetActiveScheme"),
    Entry<&PowerPolicyApi::PowerEnumerate>("PowerEnumerate"),
    Entry<&PowerPolicyApi::PowerReadACValueIndex>("PowerReadACValueIndex"),
    Entry<&PowerPolicyApi::PowerReadDCValueIndex>("PowerReadDCValueIndex"),
    Entry<&PowerPolicyApi::PowerReadACValue>("PowerReadACValue"),
    Entry<&PowerPolicyApi::PowerReadDCValue>("PowerReadDCValue"),
    Entry<&PowerPolicyApi::PowerReadFriendlyName>("PowerReadFriendlyName"),
    Entry<&PowerPolicyApi::PowerWriteACValueIndex>("PowerWriteACValueIndex"),
    Entry<&PowerPolicyApi::PowerWriteDCValueIndex>("PowerWriteDCValueIndex"),
};
constexpr std::size_t kEntryPointCount = kEntryPoints.size();

// The optional entry points beside the ten, in binding order, written out likewise.
inline constexpr std::array<const char*, 5> kOptionalEntryPointNames = {
    "PowerSettingRegisterNotification",
    "PowerSettingUnregisterNotification",
    "PowerRegisterSuspendResumeNotification",
    "PowerUnregisterSuspendResumeNotification",
    "PowerSettingAccessCheck",
};

// The optional table's pointers, in the order of their names above.
inline std::array<const void*, kOptionalEntryPointNames.size()>
OptionalEntryPoints(const OptionalPowerPolicyApi& api) {
    return {reinterpret_cast<const void*>(api.PowerSettingRegisterNotification),
            reinterpret_cast<const void*>(api.PowerSettingUnregisterNotification),
            reinterpret_cast<const void*>(api.PowerRegisterSuspendResumeNotification),
            reinterpret_cast<const void*>(api.PowerUnregisterSuspendResumeNotification),
            reinterpret_cast<const void*>(api.PowerSettingAccessCheck)};
}

inline std::array<const char*, kEntryPointCount> EntryPointNames() {
    std::array<const char*, kEntryPointCount> names{};
    for (std::size_t i = 0; i < kEntryPointCount; ++i)
        names[i] = kEntryPoints[i].name;
    return names;
}

// The table's pointers in binding order.
inline std::array<const void*, kEntryPointCount> EntryPoints(const PowerPolicyApi& api) {
    std::array<const void*, kEntryPointCount> bound{};
    for (std::size_t i = 0; i < kEntryPointCount; ++i)
        bound[i] = kEntryPoints[i].bound(api);
    return bound;
}

} // namespace ksidle::test
