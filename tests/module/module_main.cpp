// The module tests' entry point. GoogleTest starts a watcher thread for a thread the first time
// that thread uses one of its thread-local values; for the main thread that is its first
// SCOPED_TRACE, which comes in the last tests, a moment before the program ends. 32-bit Wine 8
// now and then kills a process with SIGSEGV when it exits while one of its threads is still
// starting, which failed about one run in a hundred after every test had passed. So the main
// thread's watcher starts here, long before the end. Like every program that holds on the
// in-memory simulation, it sees a current-user key of its own, where the hold journal lives.
#include "program_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    { testing::ScopedTrace startsTheWatcher(__FILE__, __LINE__, "start"); }
    const ksidle::tools::PredefinedKeyOverride user(HKEY_CURRENT_USER,
                                                    L"Software\\ksidle-tests\\user-" +
                                                        std::to_wstring(GetCurrentProcessId()));
    return RUN_ALL_TESTS();
}
