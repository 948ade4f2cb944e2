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

// The places in the field order of idle disable and of the idle state maximum.
constexpr int kIdleDisable = 3;
constexpr int kIdleStateMaximum = 5;

// The idle state maximum that allows the shallowest idle state (C1) alone.
constexpr DWORD kShallowestStateOnly = 0;

// What an unheld processor spends in deep idle on this model, in hundredths of a percent: a
// fixed share, whatever the thresholds say.
constexpr DWORD kUnheldDeepIdleShare = 6000;

// The model: no deep idle while idle disable is in effect or the idle states are capped at the
// shallowest, the fixed share otherwise. capped: an idle state maximum is in effect.
DWORD DeepIdleShare(const SettingValues& inEffect, bool capped) {
    if (inEffect[kIdleDisable] != 0)
        return 0;
    if (capped && inEffect[kIdleStateMaximum] == kShallowestStateOnly)
        return 0;
    return kUnheldDeepIdleShare;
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
        bool capped = false;
        for (int i = 0; i < static_cast<int>(kIdleSettingIds.size()); ++i) {
            const bool found =
                state->store->ValueInEffect(i, onMains, inEffect[i]) == ERROR_SUCCESS;
            if (i == kIdleStateMaximum)
                capped = found; // a scheme without the setting caps nothing
            else if (!found)
                return FALSE;
        }
        *hundredthsOfPercent = DeepIdleShare(inEffect, capped);
        return TRUE;
    });
}

} // extern "C"
