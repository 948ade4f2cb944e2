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
