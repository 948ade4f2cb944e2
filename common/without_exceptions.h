#pragma once

#include <windows.h>

#include <new>
#include <type_traits>

namespace ksidle {

// Runs `body` where no C++ exception may pass, at the edge of a module or a library that others
// call: its result, or `outOfMemory` when it throws std::bad_alloc and `otherwise` when it throws
// anything else.
template <typename Result, typename Body>
Result CallWithoutExceptions(Result outOfMemory, Result otherwise, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    } catch (...) {
        return otherwise;
    }
}

// COM's form: a body that returns an HRESULT reports E_OUTOFMEMORY or E_UNEXPECTED when it
// throws. A body without a result just stops where it threw.
template <typename Body> auto CallWithoutExceptions(Body&& body) noexcept {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        try {
            body();
        } catch (...) {
        }
    } else {
        static_assert(std::is_same_v<Result, HRESULT>, "a body with a result returns an HRESULT");
        return CallWithoutExceptions<HRESULT>(E_OUTOFMEMORY, E_UNEXPECTED, body);
    }
}

} // namespace ksidle
