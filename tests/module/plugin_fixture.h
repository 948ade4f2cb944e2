#pragma once

#include "plugin_class.h"
#include "ks_plugin.h"
#include "plugin_seams.h"
#include "library_fixture.h"
#include "test_support.h"

#include <windows.h>
#include <objbase.h>
#include <strmif.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace ksidle::module_test {

constexpr char kCreateTrace[] = "***%%%%%%**** Create PwrManagerTool *****";
constexpr char kDeleteTrace[] = "***%%%%%%**** Delete PwrManagerTool *****";
constexpr char kStartTrace[] = "Monitor CPU Start";
constexpr char kStopTrace[] = "Monitor CPU Stop";

inline std::size_t CountOf(const std::vector<std::string>& texts, const char* text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// Position of `text` in `texts` from `from` on, or texts.size().
inline std::size_t Find(const std::vector<std::string>& texts, const char* text,
                        std::size_t from = 0) {
    const auto start = texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size()));
    return static_cast<std::size_t>(std::find(start, texts.end(), text) - texts.begin());
}

// The simulated library with two schemes, A active; a configuration key of the test's own; and
// the checks that every test ends with no plug-in, no power manager and nothing left alive.
class PluginTest : public testing::Test {
protected:
    void SetUp() override {
        LoadTestSchemes(sim, 2);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(DllCanUnloadNow(), S_OK);
    }

    void TearDown() override {
        PluginPowerManagerFactory() = &NewPowerManager;
        for (int function = 0; function < SimFn_Count; ++function)
            sim.SetCallEvent(function, nullptr);
        EXPECT_EQ(g_cPlugins, 0);
        EXPECT_EQ(g_pPwrManagerTool, nullptr);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
        sim.Reset();
    }

    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, factory.put_void()),
                  S_OK);
        return factory;
    }

    // A plug-in aggregated by `outer`, as the proxy filter makes it; `outer` holds its inner
    // IUnknown.
    void Aggregate(AggregatingOuter& outer) {
        const ComPtr<IClassFactory> factory = Factory();
        ASSERT_TRUE(factory);
        EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.PutInner()), S_OK);
        ASSERT_NE(outer.Inner(), nullptr);
    }

    // A plug-in of its own; the caller holds the one reference it comes with.
    template <typename Interface> Interface* CreatePlain(REFIID iid) {
        Interface* object = nullptr;
        EXPECT_EQ(Factory()->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object)), S_OK);
        return object;
    }

    void WaitForMonitorThread() { module_test::WaitForMonitorThread(sim); }

    test::RegistryOverride machine{HKEY_LOCAL_MACHINE}; // the configuration key lives here
    sim::SimClient sim;
    test::TraceRecorder traces;
};

} // namespace ksidle::module_test
