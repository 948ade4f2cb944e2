#pragma once

#include <windows.h>

#include <string>

// Points HKEY_LOCAL_MACHINE of this process at an empty key below HKEY_CURRENT_USER while it
// lives, and deletes that key afterwards. The module then creates its configuration there with
// the defaults, as on a machine that has none, and the machine's own configuration is neither
// read nor changed.
namespace ksidle::bench {

class RegistryScratch {
public:
    RegistryScratch();
    ~RegistryScratch();
    RegistryScratch(const RegistryScratch&) = delete;
    RegistryScratch& operator=(const RegistryScratch&) = delete;

private:
    std::wstring m_path;
    HKEY m_root = nullptr;
};

} // namespace ksidle::bench
