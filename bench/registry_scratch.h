#pragma once

#include "program_support.h"

#include <windows.h>

#include <string>

// Points HKEY_LOCAL_MACHINE of this process at an empty key below HKEY_CURRENT_USER while it
// lives, and deletes that key afterwards. The module then creates its configuration there with
// the defaults, as on a machine that has none, and the machine's own configuration is neither
// read nor changed.
namespace ksidle::bench {

class RegistryScratch : public tools::PredefinedKeyOverride {
public:
    RegistryScratch()
        : PredefinedKeyOverride(HKEY_LOCAL_MACHINE, L"Software\\ksidle-bench\\" +
                                                        std::to_wstring(GetCurrentProcessId())) {}
};

} // namespace ksidle::bench
