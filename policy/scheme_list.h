#pragma once

#include "power_policy_api.h"

// The walk over every power scheme that the library lists, the one way the manager and the
// journal both ask which schemes exist.
namespace ksidle {

// Calls visit with each scheme's GUID, index by index from 0, until the library refuses an index
// or visit returns false. The buffer holds one GUID; its size is set once before the walk and
// passed by address to every call.
template <typename Visit> void ForEachScheme(const PowerPolicyApi& api, Visit&& visit) {
    GUID scheme{};
    DWORD size = sizeof scheme;
    for (ULONG index = 0;
         api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                            reinterpret_cast<UCHAR*>(&scheme), &size) == ERROR_SUCCESS;
         ++index) {
        if (!visit(static_cast<const GUID&>(scheme)))
            return;
    }
}

} // namespace ksidle
