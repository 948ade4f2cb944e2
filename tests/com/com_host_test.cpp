// The registered ksidle.ax as the proxy filter meets it: created through COM, aggregated, asked
// for IDistributorNotify, released, and unloaded.
#include "plugin_class.h"
#include "proc_address.h"
#include "library_fixture.h"
#include "test_support.h"

#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <gtest/gtest.h>

namespace ksidle::module_test {
namespace {

constexpr wchar_t kModuleName[] = L"ksidle.ax";

HRESULT CanUnloadNow(HMODULE module) {
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto entry = ProcAddress<Entry>(module, "DllCanUnloadNow");
    return entry != nullptr ? entry() : E_FAIL;
}

class ComHost : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        LoadTestSchemes(sim, 2);
        ASSERT_EQ(GetModuleHandleW(kModuleName), nullptr);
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
    const auto filter = AggregatingOuter::Create();
    ASSERT_EQ(CoCreateInstance(CLSID_KsIdlePlugin, filter.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               filter->PutInner()),
              S_OK);
    const HMODULE module = GetModuleHandleW(kModuleName);
    ASSERT_NE(module, nullptr);
    ExpectHeld(sim, kSchemeA);
    std::vector<SimCall> log = sim.Log();
    ExpectWritesThenActivation(log, FirstChange(log, 0));

    IDistributorNotify* notify = nullptr;
    ASSERT_EQ(
        filter->Inner()->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&notify)),
        S_OK);
    EXPECT_EQ(filter->References(), 2);
    EXPECT_EQ(notify->Pause(), S_OK);
    EXPECT_EQ(notify->Run(0), S_OK);
    EXPECT_EQ(notify->Stop(), S_OK);
    notify->Release();
    EXPECT_EQ(filter->References(), 1);

    // A second plug-in, not aggregated, shares the running manager.
    WaitForMonitorThread(sim);
    sim.ClearLog();
    ComPtr<IDistributorNotify> second;
    ASSERT_EQ(CoCreateInstance(CLSID_KsIdlePlugin, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDistributorNotify, second.put_void()),
              S_OK);
    second.reset();
    log = sim.Log();
    EXPECT_EQ(FirstChange(log, 0), log.size());
    ExpectHeld(sim, kSchemeA);
    EXPECT_EQ(CanUnloadNow(module), S_FALSE);

    sim.ClearLog();
    filter->ReleaseInner();
    ExpectSchemeA(sim, kAcA, kDcA);
    log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(log[i].threadId, GetCurrentThreadId()) << sim::Describe(log[i]);

    EXPECT_EQ(CanUnloadNow(module), S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ModuleUnloads(kModuleName));
}

TEST_F(ComHost, ManyThreadsCreatingAndReleasingPlugins) {
    EXPECT_EQ(CreateAndReleaseOnManyThreads(8, 20, ThreadApartment::kMultithreaded,
                                            [](IUnknown* outer, REFIID iid, void** out) {
                                                return CoCreateInstance(CLSID_KsIdlePlugin, outer,
                                                                        CLSCTX_INPROC_SERVER, iid,
                                                                        out);
                                            }),
              0);
    const HMODULE module = GetModuleHandleW(kModuleName);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CanUnloadNow(module), S_OK);
    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
}

} // namespace
} // namespace ksidle::module_test
