#pragma once

// The simulated machine that the plug-in tests run on, an outer object like the proxy filter's,
// and the checks made on the simulated library's log.
#include "idle_setting_table.h"
#include "program_support.h"
#include "sim_client.h"

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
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

inline void ExpectScheme(const sim::SimClient& sim, const GUID& scheme, const Values& ac,
                         const Values& dc) {
    EXPECT_EQ(ac, ReadValues(sim, scheme, true));
    EXPECT_EQ(dc, ReadValues(sim, scheme, false));
}

inline void ExpectSchemeA(const sim::SimClient& sim, const Values& ac, const Values& dc) {
    ExpectScheme(sim, kSchemeA, ac, dc);
}

inline bool IsWrite(const SimCall& call) {
    return call.function == SimFn_PowerWriteACValueIndex ||
           call.function == SimFn_PowerWriteDCValueIndex;
}

inline bool IsSchemeChange(const SimCall& call) {
    return IsWrite(call) || call.function == SimFn_PowerSetActiveScheme;
}

// Index of the first scheme change in `log` from `from` on, or log.size().
inline std::size_t FirstChange(const std::vector<SimCall>& log, std::size_t from) {
    while (from < log.size() && !IsSchemeChange(log[from]))
        ++from;
    return from;
}

// Writes into A followed by making A active: what taking over or giving back A looks like.
inline void ExpectWritesThenActivation(const std::vector<SimCall>& log, std::size_t from) {
    std::size_t writes = 0;
    bool activated = false;
    for (std::size_t i = from; i < log.size(); ++i) {
        if (IsWrite(log[i])) {
            EXPECT_FALSE(activated) << "write after activation: " << sim::Describe(log[i]);
            EXPECT_TRUE(IsEqualGUID(kSchemeA, log[i].scheme)) << sim::Describe(log[i]);
            ++writes;
        } else if (log[i].function == SimFn_PowerSetActiveScheme) {
            EXPECT_TRUE(IsEqualGUID(kSchemeA, log[i].scheme));
            activated = true;
        }
    }
    EXPECT_EQ(2 * kIdleSettingCount, writes);
    EXPECT_TRUE(activated);
}

// Two schemes, A active, with values of their own that differ from the configured ones.
inline void SetUpSchemes(const sim::SimClient& sim) {
    sim.Reset();
    ASSERT_TRUE(sim.AddScheme(kSchemeA, L"Balanced", kOwnAcA, kOwnDcA));
    ASSERT_TRUE(sim.AddScheme(kSchemeB, L"Power saver", kOwnAcB, kOwnDcB));
    ASSERT_TRUE(sim.SetActive(kSchemeA));
}

inline bool MonitorThreadCalled(const sim::SimClient& sim) {
    const DWORD self = GetCurrentThreadId();
    const std::vector<SimCall> log = sim.Log();
    return std::any_of(log.begin(), log.end(),
                       [self](const SimCall& call) { return call.threadId != self; });
}

// Returns once a thread other than this one (the monitor thread) has called the library.
inline void WaitForMonitorThread(const sim::SimClient& sim) {
    const tools::UniqueHandle called = tools::NewEvent();
    for (int function = 0; function < SimFn_Count; ++function)
        sim.SetCallEvent(function, called.Get());
    while (!MonitorThreadCalled(sim)) {
        if (WaitForSingleObject(called.Get(), 10000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the monitor thread never called the library";
            break;
        }
    }
    for (int function = 0; function < SimFn_Count; ++function)
        sim.SetCallEvent(function, nullptr);
}

// Whether the module `name` has left the process, waiting up to 30 s: a monitor thread holds
// its module until its very end, so the module may outlive the last release by a moment.
inline bool ModuleUnloads(const wchar_t* name) {
    constexpr DWORD kPatienceMs = 30000;
    constexpr DWORD kStepMs = 10;
    for (DWORD waited = 0; GetModuleHandleW(name) != nullptr; waited += kStepMs) {
        if (waited >= kPatienceMs)
            return false;
        Sleep(kStepMs);
    }
    return true;
}

// Makes one plug-in the way a caller of the module does: aggregated by `outer` asking for
// IUnknown, or plain (outer is null) asking for IDistributorNotify.
using CreationCall = std::function<HRESULT(IUnknown* outer, REFIID iid, void** out)>;

enum class ThreadApartment { kNone, kMultithreaded };

// Creates and releases plug-ins on many threads at once, aggregated and plain in turn, so that
// first constructions and last destructions race each other. Returns the failed creations.
inline int CreateAndReleaseOnManyThreads(int threadCount, int rounds, ThreadApartment apartment,
                                         const CreationCall& create) {
    const tools::UniqueHandle go = tools::NewEvent(true);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const bool com = apartment == ThreadApartment::kMultithreaded;
            if (com)
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            WaitForSingleObject(go.Get(), INFINITE);
            for (int round = 0; round < rounds; ++round) {
                FakeOuter outer;
                const bool aggregated = (t + round) % 2 == 0;
                IUnknown* plugin = nullptr;
                const HRESULT hr = create(aggregated ? &outer : nullptr,
                                          aggregated ? IID_IUnknown : IID_IDistributorNotify,
                                          reinterpret_cast<void**>(&plugin));
                if (FAILED(hr) || plugin == nullptr) {
                    ++failures;
                    continue;
                }
                plugin->Release();
            }
            if (com)
                CoUninitialize();
        });
    }
    SetEvent(go.Get());
    for (std::thread& thread : threads)
        thread.join();
    return failures.load();
}

} // namespace ksidle::module_test
