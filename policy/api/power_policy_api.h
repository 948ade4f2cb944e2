#pragma once

#include <windows.h>
// powrprof.h has no include guard of its own: the manager's code reaches it only through here.
#include <powrprof.h>

// The ten power-policy entry points, bound at run time by name and never linked. The order is
// the binding order. A member per entry point needs its name, which only the list can give.
struct PowerPolicyApi {
#define POWER_POLICY_ENTRY(name) decltype(&::name) name = nullptr;
#include "power_policy_entry_points.inc"
};

namespace ksidle {

// PowrProf.dll from the system folder, never from beside the host or its current folder (also
// where the search flag for that is refused); null when it cannot be loaded.
HMODULE LoadPowerPolicyLibrary();

// Looks up all ten in `library`, in binding order, even after a miss; true when every one was
// found. Otherwise api is left all null: a library that lacks one cannot serve.
bool BindPowerPolicyApi(HMODULE library, PowerPolicyApi& api);

} // namespace ksidle
