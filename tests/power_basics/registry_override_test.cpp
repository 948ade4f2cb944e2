// The registry override of the test support fails loudly: a test that goes on without it would
// write the prefix's real keys.
#include "test_support.h"
#include "unique_resource.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Subkeys of HKEY_CURRENT_USER\Software\ksidle-tests that belong to this process.
int KeysOfThisProcess() {
    ksidle::UniqueRegKey parent;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ksidle-tests", 0, KEY_READ, parent.put()) !=
        ERROR_SUCCESS)
        return 0;
    const std::wstring prefix = std::to_wstring(GetCurrentProcessId()) + L"-";
    int n = 0;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = static_cast<DWORD>(std::size(name));
        if (RegEnumKeyExW(parent.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        n += std::wstring(name, length).rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

// An ordinary handle value, not one of the predefined keys: the override refuses it. The throw is
// what ends a test that relies on the override.
void OverrideSomethingNotPredefined() {
    EXPECT_THROW(ksidle::test::RegistryOverride{reinterpret_cast<HKEY>(ULONG_PTR{0x1234})},
                 std::runtime_error);
}

TEST(RegistryOverride, RefusedOverrideIsReportedWithItsErrorAndStopsTheTest) {
    EXPECT_NONFATAL_FAILURE(OverrideSomethingNotPredefined(),
                            "RegOverridePredefKey failed with error ");
    EXPECT_EQ(KeysOfThisProcess(), 0) << "the stand-in key was left behind";
}

} // namespace
