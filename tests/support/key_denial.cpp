#include "key_denial.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace ksidle::test {

KeyDenial::KeyDenial(const std::wstring& path, DWORD rights) {
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL | WRITE_DAC, m_key.put()),
        ERROR_SUCCESS);
    DWORD size = sizeof m_original;
    EXPECT_EQ(RegGetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, m_original, &size),
              ERROR_SUCCESS);
    EXPECT_TRUE(DenyToThisUser(m_key.get(), rights)) << "cannot set the key's permissions";
    UniqueRegKey denied;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, rights, denied.put()),
              ERROR_SUCCESS)
        << "the key still grants what was denied";
}

KeyDenial::~KeyDenial() {
    RegSetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, m_original);
}

} // namespace ksidle::test
