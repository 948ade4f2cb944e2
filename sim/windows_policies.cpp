// The Windows policies of the simulated machine: PowerSettingAccessCheck as the platform documents
// it, and the control functions that set and lift a policy. What a policy does to the values in
// effect is the store's (SchemeStore::ValueInEffect).
#include "sim_runtime.h"
#include "sim_settings.h"

#include "power_policy_api.h"

using ksidle::CallWithoutExceptions;
using ksidle::sim::IdleSettingIndex;
using ksidle::sim::kIdleSettingIds;
using ksidle::sim::kNoSetting;
using ksidle::sim::LockedState;
using ksidle::sim::PolicyOverride;

namespace {

// The power source an access check asks about; nothing for a check of anything else (a scheme,
// the active scheme, the creation of schemes), which no policy here restricts.
bool AsksAboutValue(POWER_DATA_ACCESSOR flags, bool& ac) {
    ac = flags == ACCESS_AC_POWER_SETTING_INDEX;
    return ac || flags == ACCESS_DC_POWER_SETTING_INDEX;
}

template <typename Body> BOOL FalseWhenItThrows(Body&& body) noexcept {
    return CallWithoutExceptions<BOOL>(FALSE, FALSE, body);
}

} // namespace

extern "C" {

DWORD WINAPI PowerSettingAccessCheck(POWER_DATA_ACCESSOR AccessFlags, const GUID* PowerGuid) {
    return CallWithoutExceptions<DWORD>(ERROR_OUTOFMEMORY, ERROR_INTERNAL_ERROR, [&]() -> DWORD {
        LockedState state;
        ++state->accessChecks;
        bool ac = false;
        if (!AsksAboutValue(AccessFlags, ac))
            return ERROR_SUCCESS;
        if (PowerGuid == nullptr)
            return ERROR_INVALID_PARAMETER;
        const int setting = IdleSettingIndex(*PowerGuid);
        DWORD value = 0;
        if (setting == kNoSetting || state->store->Policy(setting, ac, value) != ERROR_SUCCESS)
            return ERROR_SUCCESS;
        return ERROR_ACCESS_DISABLED_BY_POLICY;
    });
}

BOOL WINAPI SimSetPolicy(const GUID* setting, BOOL ac, DWORD value) {
    if (setting == nullptr || IdleSettingIndex(*setting) == kNoSetting)
        return FALSE;
    return FalseWhenItThrows([&] {
        LockedState state;
        return state->store->SetPolicy(IdleSettingIndex(*setting), ac != FALSE, value) ==
                       ERROR_SUCCESS
                   ? TRUE
                   : FALSE;
    });
}

BOOL WINAPI SimLiftPolicy(const GUID* setting, BOOL ac) {
    if (setting == nullptr || IdleSettingIndex(*setting) == kNoSetting)
        return FALSE;
    return FalseWhenItThrows([&] {
        LockedState state;
        return state->store->LiftPolicy(IdleSettingIndex(*setting), ac != FALSE) == ERROR_SUCCESS
                   ? TRUE
                   : FALSE;
    });
}

BOOL WINAPI SimGetPolicy(DWORD index, SimPolicyOverride* policy) {
    if (policy == nullptr)
        return FALSE;
    return FalseWhenItThrows([&] {
        LockedState state;
        const std::vector<PolicyOverride> policies = state->store->Policies();
        if (index >= policies.size())
            return FALSE;
        const PolicyOverride& found = policies[index];
        *policy = SimPolicyOverride{kIdleSettingIds[static_cast<std::size_t>(found.setting)],
                                    found.ac ? TRUE : FALSE, found.value};
        return TRUE;
    });
}

void WINAPI SimClearPolicies(void) {
    CallWithoutExceptions([] {
        LockedState state;
        for (const PolicyOverride& policy : state->store->Policies())
            state->store->LiftPolicy(policy.setting, policy.ac);
    });
}

DWORD WINAPI SimGetAccessCheckCount(void) {
    return CallWithoutExceptions<DWORD>(0, 0, [] {
        LockedState state;
        return state->accessChecks;
    });
}

} // extern "C"
