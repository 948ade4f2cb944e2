#pragma once

#include "class_table.h"
#include "idle_setting_table.h"
#include "ks_plugin.h"
#include "plugin_seams.h"
#include "sim_client.h"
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

using sim::Values;

constexpr GUID kSchemeA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 1, 2, 3, 4, 5, 6}};
constexpr GUID kSchemeB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 6, 5, 4, 3, 2, 1}};
// Field order: time check, demote, promote, disable, scaling.
constexpr Values kOwnAcA = {40000, 40, 30, 0, 1};
constexpr Values kOwnDcA = {60000, 45, 35, 0, 2};
constexpr Values kOwnAcB = {10000, 20, 10, 1, 0};
constexpr Values kOwnDcB = {20000, 25, 15, 1, 0};
constexpr Values kConfigured = {50000, 99, 10, 1, 0};

constexpr char kCreateTrace[] = "***%%%%%%**** Create PwrManagerTool *****";
constexpr char kDeleteTrace[] = "***%%%%%%**** Delete PwrManagerTool *****";
constexpr char kStartTrace[] = "Monitor CPU Start";
constexpr char kStopTrace[] = "Monitor CPU Stop";

// An aggregating object like the proxy filter: it hands out its own IUnknown, lends the inner
// object's interfaces, and counts the references it is given. The test owns it.
class FakeOuter final : public IUnknown {
public:
    // An interface the outer object refuses with a code of its own, to see it come back unchanged.
    static constexpr IID kRefusedIid = {
        0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
    static constexpr HRESULT kRefusal = E_ACCESSDENIED;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(iid, kRefusedIid))
            return kRefusal;
        return inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

    LONG refs() const { return m_refs; }
    // Drops the inner object as an outer object does when it goes away.
    void ReleaseInner() {
        if (inner != nullptr)
            inner->Release();
        inner = nullptr;
    }

    IUnknown* inner = nullptr; // the plug-in's non-delegating face

private:
    std::atomic<LONG> m_refs{1};
};

inline Values ReadValues(const sim::SimClient& sim, const GUID& scheme, bool ac) {
    Values values{};
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        values[i] = sim.Value(scheme, kIdleSettings[i].id, ac);
    return values;
}

inline bool IsWrite(const SimCall& call) {
    return call.function == SimFn_PowerWriteACValueIndex ||
           call.function == SimFn_PowerWriteDCValueIndex;
}

inline bool IsSchemeChange(const SimCall& call) {
    return IsWrite(call) || call.function == SimFn_PowerSetActiveScheme;
}

inline std::size_t CountOf(const std::vector<std::string>& texts, const char* text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// Position of `text` in `texts` from `from` on, or texts.size().
inline std::size_t Find(const std::vector<std::string>& texts, const char* text,
                        std::size_t from = 0) {
    const auto start = texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size()));
    return static_cast<std::size_t>(std::find(start, texts.end(), text) - texts.begin());
}

// The simulated machine with two schemes, A active; a configuration key of the test's own; and
// the checks that every test ends with no plug-in, no power manager and nothing left alive.
class PluginTest : public testing::Test {
protected:
    void SetUp() override {
        sim.Reset();
        ASSERT_TRUE(sim.AddScheme(kSchemeA, L"Balanced", kOwnAcA, kOwnDcA));
        ASSERT_TRUE(sim.AddScheme(kSchemeB, L"Power saver", kOwnAcB, kOwnDcB));
        ASSERT_TRUE(sim.SetActive(kSchemeA));
        ASSERT_EQ(S_OK, DllCanUnloadNow());
    }

    void TearDown() override {
        PluginPowerManagerFactory() = &NewPowerManager;
        for (int function = 0; function < SimFn_Count; ++function)
            sim.SetCallEvent(function, nullptr);
        EXPECT_EQ(0, g_cPlugins);
        EXPECT_EQ(nullptr, g_pPwrManagerTool);
        EXPECT_EQ(S_OK, DllCanUnloadNow());
        sim.Reset();
    }

    IClassFactory* Factory() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(S_OK, DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory,
                                          reinterpret_cast<void**>(&factory)));
        return factory;
    }

    // A plug-in aggregated by `outer`, as the proxy filter makes it; its inner IUnknown is kept
    // in outer.inner.
    void Aggregate(FakeOuter& outer) {
        IClassFactory* factory = Factory();
        ASSERT_NE(nullptr, factory);
        EXPECT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown,
                                                reinterpret_cast<void**>(&outer.inner)));
        factory->Release();
        ASSERT_NE(nullptr, outer.inner);
    }

    template <typename Interface> Interface* CreatePlain(REFIID iid) {
        IClassFactory* factory = Factory();
        Interface* object = nullptr;
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object)));
        factory->Release();
        return object;
    }

    // Returns once the monitor thread has made its first call into the library.
    void WaitForMonitorThread() {
        const HANDLE called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (int function = 0; function < SimFn_Count; ++function)
            sim.SetCallEvent(function, called);
        while (!MonitorThreadCalled()) {
            if (WaitForSingleObject(called, 10000) != WAIT_OBJECT_0) {
                ADD_FAILURE() << "the monitor thread never called the library";
                break;
            }
        }
        for (int function = 0; function < SimFn_Count; ++function)
            sim.SetCallEvent(function, nullptr);
        CloseHandle(called);
    }

    bool MonitorThreadCalled() const {
        const DWORD self = GetCurrentThreadId();
        const std::vector<SimCall> log = sim.Log();
        return std::any_of(log.begin(), log.end(),
                           [self](const SimCall& call) { return call.threadId != self; });
    }

    void ExpectSchemeA(const Values& ac, const Values& dc) const {
        EXPECT_EQ(ac, ReadValues(sim, kSchemeA, true));
        EXPECT_EQ(dc, ReadValues(sim, kSchemeA, false));
    }

    test::RegistryOverride machine{HKEY_LOCAL_MACHINE}; // the configuration key lives here
    sim::SimClient sim;
    test::TraceRecorder traces;
};

} // namespace ksidle::module_test
