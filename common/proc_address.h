#pragma once

#include <windows.h>

namespace ksidle {

// An entry point of `module` as its own function type; null when the module lacks it.
template <typename Function> Function ProcAddress(HMODULE module, const char* name) {
    // GetProcAddress hands out a generic pointer; going through void (*)() keeps the
    // conversion free of cast-function-type warnings.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace ksidle
