// The last plug-in released from a host DLL's process detach, with the loader lock held: the
// release returns, and the scheme gets its own values back.
#include "program_support.h"
#include "library_fixture.h"
#include "module_path.h"
#include "proc_address.h"
#include "test_schemes.h"
#include "unique_resource.h"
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
    LoadTestSchemes(sim);
    ASSERT_EQ(GetModuleHandleW(L"ksidle.ax"), nullptr);

    const HMODULE host = LoadLibraryW(ProgramFolderFile(L"loader_lock_host.dll").c_str());
    ASSERT_NE(host, nullptr) << GetLastError();
    using Creation = HRESULT(__cdecl*)();
    const auto creation = ProcAddress<Creation>(host, "LoaderLockHostCreation");
    ASSERT_NE(creation, nullptr);
    ASSERT_EQ(creation(), S_OK);
    ExpectSchemeA(sim, kConfigured, kConfigured);
    WaitForMonitorThread(sim); // at least one cycle has begun

    sim.ClearLog();
    DWORD releasing = 0;
    const UniqueHandle releaser(CreateThread(nullptr, 0, &FreeHost, host, 0, &releasing));
    ASSERT_NE(releaser.get(), nullptr);
    if (WaitForSingleObject(releaser.get(), kReleasePatienceMs) == WAIT_TIMEOUT) {
        // The releasing thread holds the loader lock for good: an ordinary end of this process
        // would wait for it too.
        ADD_FAILURE() << "the release from the host's process detach did not return";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    DWORD freed = 0;
    EXPECT_TRUE(GetExitCodeThread(releaser.get(), &freed));
    EXPECT_EQ(freed, static_cast<DWORD>(ERROR_SUCCESS));

    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
    const std::vector<SimCall> log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(log[i].threadId, releasing) << sim::Describe(log[i]);
    EXPECT_TRUE(ModuleUnloads(L"ksidle.ax"));
}

} // namespace
} // namespace ksidle::module_test
