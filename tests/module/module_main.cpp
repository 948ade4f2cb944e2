// The module tests' entry point. It reports, then ends the process at once: under 32-bit Wine the
// ordinary exit of this program now and then faults after every test has passed and its result
// has been printed, which would read as a failed test. Nothing of the module runs in that exit:
// its own unloading is exercised through COM (tests/com). Like every program that holds on the
// in-memory simulation, it sees a current-user key of its own, where the hold journal lives.
#include "program_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        const ksidle::tools::PredefinedKeyOverride user(HKEY_CURRENT_USER,
                                                        L"Software\\ksidle-tests\\user-" +
                                                            std::to_wstring(GetCurrentProcessId()));
        result = RUN_ALL_TESTS();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
