// The registered ksidle.ax as the proxy filter meets it: created through COM, aggregated, asked
// for IDistributorNotify, released, and unloaded.
#include "program_support.h"
#include "simulated_machine.h"
#include "test_support.h"

#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <gtest/gtest.h>

namespace ksidle::module_test {
namespace {

// {868DE3D7-1ED1-4698-AF07-0A4B57662572}
constexpr CLSID kPluginClsid = {
    0x868DE3D7, 0x1ED1, 0x4698, {0xAF, 0x07, 0x0A, 0x4B, 0x57, 0x66, 0x25, 0x72}};
constexpr wchar_t kModuleName[] = L"ksidle.ax";

HRESULT CanUnloadNow(HMODULE module) {
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto entry = tools::ProcAddress<Entry>(module, "DllCanUnloadNow");
    return entry != nullptr ? entry() : E_FAIL;
}

class ComHost : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        SetUpSchemes(sim);
        ASSERT_EQ(nullptr, GetModuleHandleW(kModuleName));
    }
    void TearDown() override {
        CoFreeUnusedLibrariesEx(0, 0);
        EXPECT_TRUE(ModuleUnloads(kModuleName));
        CoUninitialize();
        sim.Reset();
    }

    test::RegistryOverride machine{HKEY_LOCAL_MACHINE}; // the configuration key lives here
    sim::SimClient sim; // loaded first, so the module's manager binds to it
};

TEST_F(ComHost, ProxyFilterLifeFromFirstCreationToUnload) {
    FakeOuter filter;
    ASSERT_EQ(S_OK, CoCreateInstance(kPluginClsid, &filter, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&filter.inner)));
    const HMODULE module = GetModuleHandleW(kModuleName);
    ASSERT_NE(nullptr, module);
    ExpectSchemeA(sim, kConfigured, kConfigured);
    std::vector<SimCall> log = sim.Log();
    ExpectWritesThenActivation(log, FirstChange(log, 0));

    IDistributorNotify* notify = nullptr;
    ASSERT_EQ(S_OK, filter.inner->QueryInterface(IID_IDistributorNotify,
                                                 reinterpret_cast<void**>(&notify)));
    EXPECT_EQ(2, filter.refs());
    EXPECT_EQ(S_OK, notify->Pause());
    EXPECT_EQ(S_OK, notify->Run(0));
    EXPECT_EQ(S_OK, notify->Stop());
    notify->Release();
    EXPECT_EQ(1, filter.refs());

    // A second plug-in, not aggregated, shares the running manager.
    WaitForMonitorThread(sim);
    sim.ClearLog();
    IDistributorNotify* second = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kPluginClsid, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IDistributorNotify, reinterpret_cast<void**>(&second)));
    second->Release();
    log = sim.Log();
    EXPECT_EQ(log.size(), FirstChange(log, 0));
    ExpectSchemeA(sim, kConfigured, kConfigured);
    EXPECT_EQ(S_FALSE, CanUnloadNow(module));

    sim.ClearLog();
    filter.ReleaseInner();
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
    log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(GetCurrentThreadId(), log[i].threadId) << sim::Describe(log[i]);

    EXPECT_EQ(S_OK, CanUnloadNow(module));
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ModuleUnloads(kModuleName));
}

TEST_F(ComHost, ManyThreadsCreatingAndReleasingPlugins) {
    EXPECT_EQ(
        0, CreateAndReleaseOnManyThreads(
               8, 20, ThreadApartment::kMultithreaded, [](IUnknown* outer, REFIID iid, void** out) {
                   return CoCreateInstance(kPluginClsid, outer, CLSCTX_INPROC_SERVER, iid, out);
               }));
    const HMODULE module = GetModuleHandleW(kModuleName);
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(S_OK, CanUnloadNow(module));
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
    ExpectScheme(sim, kSchemeB, kOwnAcB, kOwnDcB);
}

} // namespace
} // namespace ksidle::module_test
