#pragma once

#include <windows.h>

#include <new>

// Every call that arrives from COM runs through here so that no C++ exception leaves the module:
// an exhausted allocation reports E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <typename Function> HRESULT CallWithoutExceptions(Function&& function) noexcept {
    try {
        return function();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
