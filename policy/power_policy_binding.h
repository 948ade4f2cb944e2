#pragma once

#include "power_policy_api.h"

#include <windows.h>

// How the power-policy library comes into a process: the module's manager and the companion
// programs load and bind it the same way.
namespace ksidle {

// PowrProf.dll from the system folder, never from beside the host or its current folder (also
// where the search flag for that is refused); null when it cannot be loaded.
HMODULE LoadPowerPolicyLibrary();

// Looks up all ten in `library`, in binding order, even after a miss; true when every one was
// found. Otherwise api is left all null: a library that lacks one cannot serve.
bool BindPowerPolicyApi(HMODULE library, PowerPolicyApi& api);

// Looks up all ten in `library`, in binding order, as BindPowerPolicyApi does, but keeps each one
// found: one that is missing stays null. True when every one was found. For a program that
// reads what the library offers even where the module could not hold with it.
bool BindFoundPowerPolicyApi(HMODULE library, PowerPolicyApi& api);

// Looks up each optional entry point in `library`; one that is missing stays null.
void BindOptionalPowerPolicyApi(HMODULE library, OptionalPowerPolicyApi& api);

} // namespace ksidle
