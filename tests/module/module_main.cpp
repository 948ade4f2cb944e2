// The module tests' entry point. It reports, then ends the process at once: under 32-bit Wine the
// ordinary exit of this program now and then faults after every test has passed and its result
// has been printed, which would read as a failed test. Nothing of the module runs in that exit:
// its own unloading is exercised through COM (tests/com).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
