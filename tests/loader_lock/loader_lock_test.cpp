// The last plug-in released from a host DLL's process detach, with the loader lock held: the
// release returns, and the scheme gets its own values back.
#include "program_support.h"
#include "simulated_machine.h"
#include "test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace ksidle::module_test {
namespace {

// Generous: a release that returns at all returns within milliseconds.
constexpr DWORD kReleasePatienceMs = 30000;

DWORD WINAPI FreeHost(LPVOID module) {
    return FreeLibrary(static_cast<HMODULE>(module)) ? ERROR_SUCCESS : GetLastError();
}

TEST(LoaderLock, LastReleaseFromAHostsProcessDetachReturnsAndGivesTheValuesBack) {
    test::RegistryOverride machine{HKEY_LOCAL_MACHINE}; // the configuration key lives here
    sim::SimClient sim; // loaded first, so the module's manager binds to it
    SetUpSchemes(sim);
    ASSERT_EQ(nullptr, GetModuleHandleW(L"ksidle.ax"));

    const HMODULE host = LoadLibraryW(tools::ProgramFolderFile(L"loader_lock_host.dll").c_str());
    ASSERT_NE(nullptr, host) << GetLastError();
    using Creation = HRESULT(__cdecl*)();
    const auto creation = tools::ProcAddress<Creation>(host, "LoaderLockHostCreation");
    ASSERT_NE(nullptr, creation);
    ASSERT_EQ(S_OK, creation());
    ExpectSchemeA(sim, kConfigured, kConfigured);
    WaitForMonitorThread(sim); // at least one cycle has begun

    sim.ClearLog();
    DWORD releasing = 0;
    const tools::UniqueHandle releaser(CreateThread(nullptr, 0, &FreeHost, host, 0, &releasing));
    ASSERT_NE(nullptr, releaser.Get());
    if (WaitForSingleObject(releaser.Get(), kReleasePatienceMs) == WAIT_TIMEOUT) {
        // The releasing thread holds the loader lock for good: an ordinary end of this process
        // would wait for it too.
        ADD_FAILURE() << "the release from the host's process detach did not return";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    DWORD freed = 0;
    EXPECT_TRUE(GetExitCodeThread(releaser.Get(), &freed));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), freed);

    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
    ExpectScheme(sim, kSchemeB, kOwnAcB, kOwnDcB);
    const std::vector<SimCall> log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(releasing, log[i].threadId) << sim::Describe(log[i]);
    EXPECT_TRUE(ModuleUnloads(L"ksidle.ax"));
}

} // namespace
} // namespace ksidle::module_test
