#pragma once

// The simulated library in this process, with the two schemes that the plug-in tests (linked in
// and through COM) run on, and the checks made on its log.
#include "com_initialization.h"
#include "com_ptr.h"
#include "idle_setting_table.h"
#include "plugin_host.h"
#include "program_support.h"
#include "setting_values.h"
#include "sim_client.h"
#include "test_schemes.h"

#include <windows.h>
#include <objbase.h>
#include <strmif.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace ksidle::module_test {

using sim::Values;
using namespace ksidle::test; // the shared schemes by their short names

// What the module writes with an empty configuration key.
inline const Values kConfigured = test::ValuesOf(test::kConfiguredSettings);

using tools::AggregatingOuter;

inline Values ReadValues(const sim::SimClient& sim, const GUID& scheme, bool ac) {
    Values values{};
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        values[i] = sim.Value(scheme, kIdleSettings[i].id, ac);
    return values;
}

inline void ExpectScheme(const sim::SimClient& sim, const GUID& scheme, const Values& ac,
                         const Values& dc) {
    EXPECT_EQ(ReadValues(sim, scheme, true), ac);
    EXPECT_EQ(ReadValues(sim, scheme, false), dc);
}

inline void ExpectSchemeA(const sim::SimClient& sim, const Values& ac, const Values& dc) {
    ExpectScheme(sim, kSchemeA, ac, dc);
}

// What the module leaves in one of the test schemes while it holds it with an empty
// configuration key: the configured values of the settings held always, and the scheme's own of
// the opt-in ones, which it neither reads nor writes then.
inline Values Holding(const GUID& scheme, bool ac) {
    return test::HeldOver(test::OwnValues(scheme, ac), kConfigured);
}

// The test scheme holds what the module writes with an empty configuration key.
inline void ExpectHeld(const sim::SimClient& sim, const GUID& scheme) {
    ExpectScheme(sim, scheme, Holding(scheme, true), Holding(scheme, false));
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
    EXPECT_EQ(writes, 2 * kAlwaysHeldSettingCount);
    EXPECT_TRUE(activated);
}

inline bool MonitorThreadCalled(const sim::SimClient& sim) {
    const DWORD self = GetCurrentThreadId();
    const std::vector<SimCall> log = sim.Log();
    return std::any_of(log.begin(), log.end(),
                       [self](const SimCall& call) { return call.threadId != self; });
}

// Returns once a thread other than this one (the monitor thread) has called the library.
inline void WaitForMonitorThread(const sim::SimClient& sim) {
    const UniqueHandle called = tools::NewEvent();
    for (int function = 0; function < SimFn_Count; ++function)
        sim.SetCallEvent(function, called.get());
    while (!MonitorThreadCalled(sim)) {
        if (WaitForSingleObject(called.get(), 10000) != WAIT_OBJECT_0) {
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
    const UniqueHandle go = tools::NewEvent(true);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::optional<ComInitialization> com;
            if (apartment == ThreadApartment::kMultithreaded)
                com.emplace(COINIT_MULTITHREADED);
            WaitForSingleObject(go.get(), INFINITE);
            for (int round = 0; round < rounds; ++round) {
                const auto outer = AggregatingOuter::Create();
                const bool aggregated = (t + round) % 2 == 0;
                ComPtr<IUnknown> plugin;
                const HRESULT hr =
                    create(aggregated ? outer.get() : nullptr,
                           aggregated ? IID_IUnknown : IID_IDistributorNotify, plugin.put_void());
                if (FAILED(hr) || !plugin) {
                    ++failures;
                    continue;
                }
                plugin.reset();
            }
        });
    }
    SetEvent(go.get());
    for (std::thread& thread : threads)
        thread.join();
    return failures.load();
}

} // namespace ksidle::module_test
