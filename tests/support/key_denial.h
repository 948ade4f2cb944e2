#pragma once

#include "unique_resource.h"

#include <windows.h>

#include <string>

namespace ksidle::test {

// Denies the current user some rights on a key below HKEY_CURRENT_USER while it lives, as a
// policy or a backup restored with other permissions may, and then gives the key its rights
// back, so that the test can remove it.
class KeyDenial {
public:
    KeyDenial(const std::wstring& path, DWORD rights);
    ~KeyDenial();
    KeyDenial(const KeyDenial&) = delete;
    KeyDenial& operator=(const KeyDenial&) = delete;

private:
    UniqueRegKey m_key;
    alignas(SECURITY_DESCRIPTOR) BYTE m_original[1024] = {};
};

} // namespace ksidle::test
