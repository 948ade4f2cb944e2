// The entry point of the test programs that run the module on the in-memory simulation. Each
// sees a current-user key of its own: the hold journal lives there, and two test programs that
// run at once in one prefix must not meet in it as holders of the same schemes.
#include "program_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const ksidle::tools::PredefinedKeyOverride user(HKEY_CURRENT_USER,
                                                    L"Software\\ksidle-tests\\user-" +
                                                        std::to_wstring(GetCurrentProcessId()));
    return RUN_ALL_TESTS();
}
