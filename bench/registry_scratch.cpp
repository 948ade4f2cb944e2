#include "registry_scratch.h"

#include <stdexcept>

namespace ksidle::bench {

RegistryScratch::RegistryScratch()
    : m_path(L"Software\\ksidle-bench\\" + std::to_wstring(GetCurrentProcessId())) {
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()); // left by an earlier process of this id
    // Not volatile: the module creates its key below this one, and a lasting key cannot live
    // under a volatile one.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                     KEY_ALL_ACCESS, nullptr, &m_root, nullptr);
    if (status == ERROR_SUCCESS)
        status = RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_root);
    if (status != ERROR_SUCCESS) {
        if (m_root != nullptr)
            RegCloseKey(m_root);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        throw std::runtime_error("cannot set up a scratch registry key (error " +
                                 std::to_string(status) + ")");
    }
}

RegistryScratch::~RegistryScratch() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(m_root);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
}

} // namespace ksidle::bench
