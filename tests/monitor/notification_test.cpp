// The monitor thread with power notifications: its registrations, a switch taken over at once,
// what costs no cycle (the first callbacks, the hold's own activations, a burst beyond its first),
// the power source and resume told by the library, the looks that go on, and a library without
// the entry points. The thread's pause is held at a gate, so that each notification is taken
// when the test says; the library answers a pause of ten minutes, so that no look falls in a
// test.
#include "monitor_fixture.h"

#include "program_support.h"
#include "text.h"

#include <thread>

namespace ksidle::monitor_test {
namespace {

// Generous: only a thread or a callback that never comes runs into it.
constexpr DWORD kPatienceMs = 30000;

// The monitor thread's pause on its stop event and look-now event. It counts its entries, tells
// the test of each, and while the gate is shut waits to be let through before its real wait. A
// stop ends it either way.
struct GatedPause {
    static inline std::atomic<HANDLE> entered{nullptr};
    static inline std::atomic<HANDLE> open{nullptr};
    static inline std::atomic<int> entries{0};
    static inline std::atomic<bool> shut{true};
    static DWORD WINAPI Wait(DWORD count, const HANDLE* handles, BOOL all, DWORD milliseconds) {
        ++entries;
        SetEvent(entered);
        if (shut) {
            const HANDLE stopOrOpen[] = {handles[0], open};
            if (WaitForMultipleObjects(2, stopOrOpen, FALSE, INFINITE) == WAIT_OBJECT_0)
                return WAIT_OBJECT_0;
        }
        return WaitForMultipleObjects(count, handles, all, milliseconds);
    }
};

// The pause alone, as the thread takes it without notifications.
struct PlainPause {
    static inline std::atomic<HANDLE> entered{nullptr};
    static inline std::atomic<HANDLE> handle{nullptr};
    static inline std::atomic<DWORD> timeout{0};
    static DWORD WINAPI Wait(HANDLE waitedOn, DWORD milliseconds) {
        handle = waitedOn;
        timeout = milliseconds;
        SetEvent(entered);
        return WaitForSingleObject(waitedOn, milliseconds);
    }
};

class NotifiedThread : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        SetEnvironmentVariableW(kSimCyclePauseVariable, L"600000");
        client.SetNotifications(true);
        client.SetCallbackEvent(called.get());
        GatedPause::entered = entered.get();
        GatedPause::open = open.get();
        GatedPause::entries = 0;
        GatedPause::shut = true;
        Seams().waitForMultipleObjects = &GatedPause::Wait;
    }

    void TearDown() override {
        Join();
        client.SetCallbackEvent(nullptr);
        SetEnvironmentVariableW(kSimCyclePauseVariable, nullptr);
        ManagerTest::TearDown();
    }

    // Started, with the thread come to its first pause.
    PwrManagerTool& MakeRunning() {
        PwrManagerTool& m = MakeStarted();
        EXPECT_EQ(m.StartMonitorThread(), S_OK);
        AwaitPause(1);
        return m;
    }

    // Running, with the first callbacks (the active scheme and the power source) taken.
    PwrManagerTool& MakeTold() {
        PwrManagerTool& m = MakeRunning();
        AwaitCallbacks(2);
        Open();
        AwaitPause(2);
        return m;
    }

    // Stops the thread and waits for its very end, after its registrations have ended.
    void Join() {
        if (manager == nullptr || Thread() == nullptr)
            return;
        HANDLE thread = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), Thread(), GetCurrentProcess(), &thread,
                                    SYNCHRONIZE, FALSE, 0));
        const UniqueHandle owned(thread);
        manager->StopMonitorThread();
        ASSERT_EQ(WaitForSingleObject(thread, kPatienceMs), WAIT_OBJECT_0);
    }

    void AwaitPause(int entries) {
        while (GatedPause::entries < entries) {
            ASSERT_EQ(WaitForSingleObject(entered.get(), kPatienceMs), WAIT_OBJECT_0)
                << "the thread came to pause " << GatedPause::entries.load() << " of " << entries;
        }
    }

    void AwaitCallbacks(DWORD count) {
        while (client.NotificationCounts().callbacks < count) {
            ASSERT_EQ(WaitForSingleObject(called.get(), kPatienceMs), WAIT_OBJECT_0)
                << "only " << client.NotificationCounts().callbacks << " of " << count
                << " callbacks came";
        }
    }

    // Lets the pause that waits at the gate go on to its real wait.
    void Open() { SetEvent(open.get()); }

    int Cycles() const { return CountCalls(client.Log(), SimFn_PowerGetActiveScheme); }
    HANDLE Thread() const { return PwrManagerToolProbe::Thread(*manager); }

    UniqueHandle called = tools::NewEvent();
    UniqueHandle entered = tools::NewEvent();
    UniqueHandle open = tools::NewEvent();
};

TEST_F(NotifiedThread, RegistersBeforeItsFirstCycleAndEndsTheRegistrationsAfterItsLast) {
    MakeRunning();
    EXPECT_EQ(Cycles(), 1);
    EXPECT_EQ(client.NotificationCounts().registrations, 3u)
        << "the active scheme, the power source, suspend and resume";
    Join();
    EXPECT_EQ(client.NotificationCounts().registrations, 0u);
}

// The first callbacks tell the scheme held and the source the first cycle judged by.
TEST_F(NotifiedThread, TheFirstCallbacksCostNoCycle) {
    MakeTold();
    EXPECT_EQ(Cycles(), 1);
    EXPECT_TRUE(LoggedMutations().empty());
}

// The switch's own activation is told too, and names the scheme held by then.
TEST_F(NotifiedThread, AnOutsideSwitchIsTakenOverAtOnceAndItsOwnActivationCostsNothing) {
    MakeTold();
    ASSERT_TRUE(client.SetActive(kSchemeB));
    AwaitCallbacks(3);
    Open();
    AwaitPause(3);
    AwaitCallbacks(4);
    EXPECT_EQ(Cycles(), 2);
    EXPECT_EQ(LoggedMutations(), (std::vector<std::string>{"write A", "write B", "activate B"}));
    EXPECT_EQ(SchemeValues(kSchemeB, true), Holding(kSchemeB, true));
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    Open();
    AwaitPause(4);
    EXPECT_EQ(Cycles(), 2);
}

TEST_F(NotifiedThread, ABurstOfSwitchesCostsOneCycle) {
    MakeTold();
    DWORD told = 2;
    for (const GUID* scheme : {&kSchemeB, &kSchemeC, &kSchemeB}) {
        ASSERT_TRUE(client.SetActive(*scheme));
        AwaitCallbacks(++told);
    }
    Open();
    AwaitPause(3);
    EXPECT_EQ(Cycles(), 2);
    EXPECT_EQ(LoggedMutations(), (std::vector<std::string>{"write A", "write B", "activate B"}));
}

// GetSystemPowerStatus says mains all the while. A short-term source counts as battery.
TEST_F(NotifiedThread, ThePowerSourceIsTheOneTheLibraryTells) {
    PwrManagerTool& m = MakeTold();
    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kIdleDisable), false, 0)); // not told
    ASSERT_TRUE(client.SetPowerSource(kSimShortTermPower));
    AwaitCallbacks(3);
    Open();
    AwaitPause(3);
    EXPECT_EQ(PwrManagerToolProbe::LineStatus(m), kBattery);
    EXPECT_EQ(SchemeValues(kSchemeA, false), Holding(kSchemeA, false))
        << "on battery, the edit is written over";
    EXPECT_EQ(Applied().dcSettings.idleDisable, 0u) << "and taken as the value to put back";
    Join();
    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, false).idleDisable, 0u);
}

TEST_F(NotifiedThread, AResumeRunsACycle) {
    PwrManagerTool& m = MakeTold();
    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 77)); // not told
    ASSERT_TRUE(client.Resume());
    AwaitCallbacks(3);
    Open();
    AwaitPause(3);
    EXPECT_EQ(Cycles(), 2);
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
    Join();
    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true).demoteThreshold, 77u);
}

// An edit tells nothing: the looks find it, as without notifications.
TEST_F(NotifiedThread, TheLooksGoOnBesideTheNotifications) {
    SetEnvironmentVariableW(kSimCyclePauseVariable, L"50");
    GatedPause::shut = false;
    MakeRunning();
    const UniqueHandle written = tools::NewEvent();
    client.SetCallEvent(SimFn_PowerSetActiveScheme, written.get());
    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 77));
    ASSERT_EQ(WaitForSingleObject(written.get(), kPatienceMs), WAIT_OBJECT_0);
    client.SetCallEvent(SimFn_PowerSetActiveScheme, nullptr);
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
}

std::wstring g_variantPath;
HMODULE WINAPI LoadVariant(LPCWSTR, HANDLE, DWORD) {
    return LoadLibraryW(g_variantPath.c_str());
}

// A registration needs its unregistration: a library with one of a pair only gets no use of it.
// Without either pair the pause is a wait on the stop event alone, as without notifications.
TEST_F(NotifiedThread, EachPairOfEntryPointsServesOnlyWhole) {
    const struct {
        const wchar_t* missing; // what the library lacks: "optional" for all four
        DWORD registrations;
    } cases[] = {
        {L"optional", 0},
        {L"PowerSettingUnregisterNotification", 1},
        {L"PowerRegisterSuspendResumeNotification", 2},
    };
    GatedPause::shut = false;
    const UniqueHandle plainEntered = tools::NewEvent();
    PlainPause::entered = plainEntered.get();
    Seams().waitForSingleObject = &PlainPause::Wait;
    for (const auto& c : cases) {
        const std::string what = Utf8(c.missing);
        g_variantPath = sim::SimVariantPath(c.missing);
        const sim::SimClient variant(g_variantPath);
        LoadTestSchemes(variant);
        variant.SetNotifications(true);
        Seams().loadLibraryEx = &LoadVariant;
        GatedPause::entries = 0;
        PlainPause::handle = nullptr;
        PwrManagerTool& m = MakeStarted();
        Seams().loadLibraryEx = &::LoadLibraryExW;
        ASSERT_EQ(PwrManagerToolProbe::Library(m), variant.module()) << what;
        ASSERT_EQ(m.StartMonitorThread(), S_OK);
        const HANDLE either[] = {entered.get(), plainEntered.get()};
        ASSERT_LT(WaitForMultipleObjects(2, either, FALSE, kPatienceMs), WAIT_OBJECT_0 + 2) << what;
        EXPECT_EQ(variant.NotificationCounts().registrations, c.registrations) << what;
        if (c.registrations == 0) {
            EXPECT_EQ(PlainPause::handle.load(), PwrManagerToolProbe::StopEvent(m)) << what;
            EXPECT_EQ(GatedPause::entries.load(), 0) << what;
        } else {
            EXPECT_EQ(PlainPause::handle.load(), nullptr) << what;
        }
        Join();
        manager.reset();
        EXPECT_EQ(variant.NotificationCounts().registrations, 0u) << what;
        variant.Reset();
    }
}

} // namespace
} // namespace ksidle::monitor_test
