#pragma once

#include <windows.h>
// powrprof.h has no include guard of its own: the manager's code reaches it only through here.
#include <powrprof.h>

// The ten power-policy entry points, bound at run time by name and never linked. The order is
// the binding order.
struct PowerPolicyApi {
    decltype(&::PowerSetActiveScheme) PowerSetActiveScheme = nullptr;
    decltype(&::PowerGetActiveScheme) PowerGetActiveScheme = nullptr;
    decltype(&::PowerEnumerate) PowerEnumerate = nullptr;
    decltype(&::PowerReadACValueIndex) PowerReadACValueIndex = nullptr;
    decltype(&::PowerReadDCValueIndex) PowerReadDCValueIndex = nullptr;
    decltype(&::PowerReadACValue) PowerReadACValue = nullptr;
    decltype(&::PowerReadDCValue) PowerReadDCValue = nullptr;
    decltype(&::PowerReadFriendlyName) PowerReadFriendlyName = nullptr;
    decltype(&::PowerWriteACValueIndex) PowerWriteACValueIndex = nullptr;
    decltype(&::PowerWriteDCValueIndex) PowerWriteDCValueIndex = nullptr;
};

namespace ksidle {

// Looks up all ten in `library`, in binding order, even after a miss; true when every one was
// found. Otherwise api is left all null: a library that lacks one cannot serve.
bool BindPowerPolicyApi(HMODULE library, PowerPolicyApi& api);

} // namespace ksidle
