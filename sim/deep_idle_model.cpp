// The share of time the simulated processors spend in idle states deeper than C1: a model of
// the figure that Windows' processor counters give, computed from the values in effect, so that
// a check of the hold can be given a figure on the simulated machine.
#include "sim_runtime.h"
#include "sim_settings.h"

using ksidle::CallWithoutExceptions;
using ksidle::sim::kIdleSettingIds;
using ksidle::sim::LockedState;
using ksidle::sim::SettingValues;

namespace {

// The idle disable setting's place in the field order.
constexpr int kIdleDisable = 3;

// What an unheld processor spends in deep idle on this model, in hundredths of a percent: a
// fixed share, whatever the thresholds say.
constexpr DWORD kUnheldDeepIdleShare = 6000;

// The model: no deep idle while idle disable is in effect, the fixed share otherwise. Other
// values in effect that bound the idle states may join it here.
DWORD DeepIdleShare(const SettingValues& inEffect) {
    return inEffect[kIdleDisable] != 0 ? 0 : kUnheldDeepIdleShare;
}

} // namespace

extern "C" {

BOOL WINAPI SimGetDeepIdleShare(DWORD* hundredthsOfPercent) {
    if (hundredthsOfPercent == nullptr)
        return FALSE;
    return CallWithoutExceptions<BOOL>(FALSE, FALSE, [&] {
        LockedState state;
        // The values of the power source the machine runs on: a short-term source is battery.
        const bool onMains = state->store->Events().source == kSimMainsPower;
        SettingValues inEffect{};
        for (int i = 0; i < static_cast<int>(kIdleSettingIds.size()); ++i)
            if (state->store->ValueInEffect(i, onMains, inEffect[i]) != ERROR_SUCCESS)
                return FALSE;
        *hundredthsOfPercent = DeepIdleShare(inEffect);
        return TRUE;
    });
}

} // extern "C"
