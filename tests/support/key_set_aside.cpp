#include "key_set_aside.h"

#include "unique_resource.h"

#include <utility>

namespace ksidle::test {

KeySetAside::KeySetAside(HKEY root, std::wstring path)
    : m_root(root), m_path(std::move(path)),
      m_saved(L"Software\\ksidle-tests-set-aside-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++s_count)) {
    RegDeleteTreeW(HKEY_CURRENT_USER, m_saved.c_str());
    UniqueRegKey key;
    if (RegOpenKeyExW(m_root, m_path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return;
    UniqueRegKey saved;
    m_ok = RegCreateKeyExW(HKEY_CURRENT_USER, m_saved.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, saved.put(), nullptr) == ERROR_SUCCESS &&
           RegCopyTreeW(key.get(), nullptr, saved.get()) == ERROR_SUCCESS &&
           RegDeleteTreeW(m_root, m_path.c_str()) == ERROR_SUCCESS;
    m_hadKey = true;
}

KeySetAside::~KeySetAside() {
    if (!ok())
        return; // not moved aside: the key is as it was
    RegDeleteTreeW(m_root, m_path.c_str());
    if (!m_hadKey)
        return;
    {
        UniqueRegKey saved;
        UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_saved.c_str(), 0, KEY_READ, saved.put()) ==
                ERROR_SUCCESS &&
            RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr) == ERROR_SUCCESS)
            RegCopyTreeW(saved.get(), nullptr, key.get());
    } // closed before the saved copy goes
    RegDeleteTreeW(HKEY_CURRENT_USER, m_saved.c_str());
}

} // namespace ksidle::test
