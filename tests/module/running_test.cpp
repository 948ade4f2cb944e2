// A process that holds only while a plug-in runs: the graph's Run starts the hold, the last Stop
// or Pause ends it after the release delay, the last release ends it at once. Real plug-ins
// through the class factory on the simulated library.
#include "plugin_fixture.h"

#include "configuration.h"
#include "event_log_recorder.h"
#include "event_table.h"
#include "unique_resource.h"

#include <functional>
#include <map>
#include <thread>

namespace ksidle::module_test {
namespace {

constexpr DWORD kPatienceMs = 30000;
// Longer than any test: a delay that never runs out by itself.
constexpr DWORD kLongDelayMs = 600000;

IDistributorNotify* NotifyOf(IUnknown* inner) {
    IDistributorNotify* notify = nullptr;
    EXPECT_EQ(inner->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&notify)),
              S_OK);
    return notify;
}

std::size_t Count(const std::vector<SimCall>& log, int function) {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(),
                      [function](const SimCall& call) { return call.function == function; }));
}

std::size_t Writes(const std::vector<SimCall>& log) {
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), &IsWrite));
}

class RunningPlugin : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        sim.SetCallEvent(SimFn_PowerSetActiveScheme, activated.get());
    }

    void TearDown() override {
        for (auto& [name, plugin] : plugins)
            Release(name);
        PluginTest::TearDown();
    }

    // The configuration key with the mode's values (and none of the idle settings).
    void Configure(std::optional<DWORD> holdWhileRunning, std::optional<DWORD> delayMs) {
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        const auto set = [&](const wchar_t* name, std::optional<DWORD> value) {
            if (value) {
                ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD)),
                          ERROR_SUCCESS);
            }
        };
        set(L"m_holdWhileRunning", holdWhileRunning);
        set(L"m_releaseDelayMs", delayMs);
    }

    void Create(const std::string& name) {
        auto outer = AggregatingOuter::Create();
        Aggregate(*outer);
        ComPtr<IDistributorNotify> notify;
        notify.attach(NotifyOf(outer->Inner()));
        plugins[name] = {std::move(outer), std::move(notify)};
    }
    void Release(const std::string& name) {
        Plugin& plugin = plugins[name];
        plugin.notify.reset();
        if (plugin.outer)
            plugin.outer->ReleaseInner();
        plugin.outer.reset();
    }
    IDistributorNotify& Notify(const std::string& name) { return *plugins.at(name).notify; }

    // Waits until the library has been asked to make a scheme active `n` times in all: a hold's
    // start and its give-back each end with one.
    void AwaitActivations(std::size_t n) {
        while (Count(sim.Log(), SimFn_PowerSetActiveScheme) < n)
            ASSERT_EQ(WaitForSingleObject(activated.get(), kPatienceMs), WAIT_OBJECT_0)
                << "activation " << n << " never came";
    }

    struct Plugin {
        ComPtr<AggregatingOuter> outer;
        ComPtr<IDistributorNotify> notify;
    };
    std::map<std::string, Plugin> plugins;
    UniqueHandle activated = tools::NewEvent();
};

enum class Act { Create, Run, Stop, Pause, Release, AwaitHolds };

struct Step {
    Act act;
    const char* plugin;    // AwaitHolds: unused
    std::size_t holds = 0; // AwaitHolds: the holds started so far
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::size_t holds; // each: a write of every value and an activation, and as many to give back
};

Step Create(const char* p) {
    return {Act::Create, p};
}
Step Run(const char* p) {
    return {Act::Run, p};
}
Step Stop(const char* p) {
    return {Act::Stop, p};
}
Step Pause(const char* p) {
    return {Act::Pause, p};
}
Step Release(const char* p) {
    return {Act::Release, p};
}
Step Held(std::size_t holds) {
    return {Act::AwaitHolds, "", holds};
}

// With a delay that never runs out: only Run starts a hold, only the last release ends one.
const SequenceCase kSequences[] = {
    {"createdAndReleasedNeverRun", {Create("a"), Release("a")}, 0},
    {"stopAndPauseWithoutRun", {Create("a"), Stop("a"), Pause("a"), Stop("a"), Release("a")}, 0},
    {"twoPluginsNeitherRuns",
     {Create("a"), Create("b"), Pause("b"), Release("a"), Release("b")},
     0},
    {"runHoldsUntilTheLastRelease", {Create("a"), Run("a"), Held(1), Release("a")}, 1},
    {"runSeveralTimesHoldsOnce",
     {Create("a"), Run("a"), Run("a"), Held(1), Run("a"), Release("a")},
     1},
    {"stopAndPauseBeforeRunChangeNothing",
     {Create("a"), Stop("a"), Pause("a"), Run("a"), Held(1), Release("a")},
     1},
    {"stopAndRunWithinTheDelayCostNothing",
     {Create("a"), Run("a"), Held(1), Stop("a"), Run("a"), Pause("a"), Run("a"), Stop("a"),
      Release("a")},
     1},
    {"runAndStopAtOnceStillHoldsForTheDelay",
     {Create("a"), Run("a"), Stop("a"), Held(1), Release("a")},
     1},
    {"secondPluginRunsWhileTheFirstStops",
     {Create("a"), Create("b"), Run("a"), Held(1), Run("b"), Stop("a"), Release("a"), Stop("b"),
      Release("b")},
     1},
    {"pluginDestroyedWhileRunningWithAnotherLeft",
     {Create("a"), Create("b"), Run("a"), Held(1), Release("a"), Run("b"), Release("b")},
     1},
    {"notificationsAfterTheLastRunningStopped",
     {Create("a"), Run("a"), Held(1), Stop("a"), Stop("a"), Pause("a"), Release("a")},
     1},
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class NotificationSequence : public RunningPlugin,
                             public testing::WithParamInterface<SequenceCase> {};

TEST_P(NotificationSequence, HoldsExactlyWhileRunningAndGivesBackAtTheEnd) {
    Configure(1, kLongDelayMs);
    sim.ClearLog();
    for (const Step& step : GetParam().steps) {
        switch (step.act) {
        case Act::Create:
            Create(step.plugin);
            break;
        case Act::Run:
            EXPECT_EQ(Notify(step.plugin).Run(0), S_OK);
            break;
        case Act::Stop:
            EXPECT_EQ(Notify(step.plugin).Stop(), S_OK);
            break;
        case Act::Pause:
            EXPECT_EQ(Notify(step.plugin).Pause(), S_OK);
            break;
        case Act::Release:
            Release(step.plugin);
            break;
        case Act::AwaitHolds:
            AwaitActivations(step.holds);
            ExpectHeld(sim, kSchemeA);
            break;
        }
    }
    const std::vector<SimCall> log = sim.Log();
    const std::size_t holds = GetParam().holds;
    EXPECT_EQ(Writes(log), 4 * kAlwaysHeldSettingCount * holds);
    EXPECT_EQ(Count(log, SimFn_PowerSetActiveScheme), 2 * holds);
    // Nothing held: not a single call, no snapshot and no cycles either.
    if (holds == 0) {
        EXPECT_TRUE(log.empty()) << sim::Describe(log.front());
    }
    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotificationSequence, testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// Absent, 0, or out of range (which is 0): the hold starts at the creation and every
// notification leaves it alone, as without the mode.
TEST_F(RunningPlugin, WithoutTheModeTheCreationHoldsAndNotificationsChangeNothing) {
    const std::optional<DWORD> modes[] = {std::nullopt, 0u, 2u, MAXDWORD};
    for (const std::optional<DWORD> mode : modes) {
        SCOPED_TRACE(mode ? std::to_string(*mode) : std::string("absent"));
        Configure(mode, 0);
        sim.ClearLog();
        Create("a");
        ExpectWritesThenActivation(sim.Log(), 0);
        WaitForMonitorThread();
        const std::size_t before = Writes(sim.Log());
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(Notify("a").Run(0), S_OK);
            EXPECT_EQ(Notify("a").Stop(), S_OK);
            EXPECT_EQ(Notify("a").Pause(), S_OK);
        }
        EXPECT_EQ(Writes(sim.Log()), before);
        ExpectHeld(sim, kSchemeA);
        Release("a");
        ExpectSchemeA(sim, kAcA, kDcA);
    }
}

// A mode value out of range is told to the Event Log by the first creation that reads it, once
// per process however many holds follow.
TEST_F(RunningPlugin, AModeValueOutOfRangeIsReportedOnce) {
    test::EventLogRecorder log;
    Configure(2u, std::nullopt);
    for (const char* name : {"a", "b"}) {
        Create(name);
        Release(name);
    }
    const std::vector<test::LoggedEvent> events = log.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().id, kEvents[kConfigurationValuesOutOfRange].id);
    EXPECT_TRUE(test::Mentions(events.front(), L"m_holdWhileRunning = 2 (range 0 or 1): 0 holds"));
}

// The delay after the last Stop, waited for through the library's calls: the values come back
// no sooner than the delay, while the plug-in still lives.
TEST_F(RunningPlugin, LastStopGivesBackAfterTheDelay) {
    constexpr DWORD kDelayMs = 300;
    Configure(1, kDelayMs);
    Create("a");
    EXPECT_EQ(Notify("a").Run(0), S_OK);
    AwaitActivations(1);
    ExpectHeld(sim, kSchemeA);
    const ULONGLONG stopped = GetTickCount64();
    EXPECT_EQ(Notify("a").Pause(), S_OK);
    AwaitActivations(2);
    EXPECT_GE(GetTickCount64() - stopped, kDelayMs);
    ExpectSchemeA(sim, kAcA, kDcA);
    EXPECT_EQ(Writes(sim.Log()), 4 * kAlwaysHeldSettingCount);

    // The next Run holds anew, and the release gives back at once.
    EXPECT_EQ(Notify("a").Run(0), S_OK);
    AwaitActivations(3);
    ExpectHeld(sim, kSchemeA);
    Release("a");
    EXPECT_EQ(Count(sim.Log(), SimFn_PowerSetActiveScheme), 4u);
    ExpectSchemeA(sim, kAcA, kDcA);
}

// A plug-in told Run again while it runs counts once: its one Stop ends the hold after the
// delay, while it lives on.
TEST_F(RunningPlugin, RunTwiceThenOneStopEndsTheHoldAfterTheDelay) {
    Configure(1, 50);
    Create("a");
    EXPECT_EQ(Notify("a").Run(0), S_OK);
    EXPECT_EQ(Notify("a").Run(0), S_OK);
    AwaitActivations(1);
    ExpectHeld(sim, kSchemeA);
    EXPECT_EQ(Notify("a").Stop(), S_OK);
    AwaitActivations(2);
    ExpectSchemeA(sim, kAcA, kDcA);
    Release("a");
    EXPECT_EQ(Count(sim.Log(), SimFn_PowerSetActiveScheme), 2u);
}

TEST_F(RunningPlugin, PluginDestroyedWhileRunningCountsAsStopped) {
    Configure(1, 50);
    Create("a");
    Create("b");
    EXPECT_EQ(Notify("a").Run(0), S_OK);
    AwaitActivations(1);
    Release("a");
    AwaitActivations(2); // b lives on, stopped
    ExpectSchemeA(sim, kAcA, kDcA);
    Release("b");
    EXPECT_EQ(Count(sim.Log(), SimFn_PowerSetActiveScheme), 2u);
}

// A switch and an edit between the creation and Run are what the hold takes over and gives
// back; the scheme active at the creation is never written.
TEST_F(RunningPlugin, HoldReadsTheSchemesAtRunNotAtCreation) {
    Configure(1, kLongDelayMs);
    Create("a");
    ASSERT_TRUE(sim.SetActive(kSchemeB));
    ASSERT_TRUE(sim.SetValue(kSchemeB, kIdleSettings[kDemoteThreshold].id, true, 77));
    EXPECT_EQ(Notify("a").Run(0), S_OK);
    AwaitActivations(1);
    ExpectHeld(sim, kSchemeB);
    Release("a");
    Values edited = kAcB;
    edited[kDemoteThreshold] = 77;
    ExpectScheme(sim, kSchemeB, edited, kDcB);
    ExpectSchemeA(sim, kAcA, kDcA);
    for (const SimCall& call : sim.Log())
        if (IsSchemeChange(call)) {
            EXPECT_TRUE(IsEqualGUID(call.scheme, kSchemeB)) << sim::Describe(call);
        }
}

// The last release while the start is inside the library: the start finishes, and the release
// returns only once it has been given back.
TEST_F(RunningPlugin, LastReleaseDuringTheStartGivesItBackBeforeReturning) {
    Configure(1, kLongDelayMs);
    Create("a");
    const UniqueHandle entered = tools::NewEvent();
    const UniqueHandle release = tools::NewEvent(true);
    sim.SetCallGate(SimFn_PowerEnumerate, entered.get(), release.get());
    EXPECT_EQ(Notify("a").Run(0), S_OK); // returns although the start is held up
    ASSERT_EQ(WaitForSingleObject(entered.get(), kPatienceMs), WAIT_OBJECT_0);
    std::thread releaser([&] { Release("a"); });
    SetEvent(release.get());
    releaser.join();
    sim.SetCallGate(SimFn_PowerEnumerate, nullptr, nullptr);
    const std::vector<SimCall> log = sim.Log();
    EXPECT_EQ(Writes(log), 4 * kAlwaysHeldSettingCount);
    EXPECT_EQ(Count(log, SimFn_PowerSetActiveScheme), 2u);
    ExpectSchemeA(sim, kAcA, kDcA);
}

// Notifications from many threads at once on plug-ins that come and go: every one succeeds, at
// most one hold at a time, and the last release leaves nothing held.
TEST_F(RunningPlugin, ManyThreadsNotifyingAtOnce) {
    Configure(1, 0);
    Create("keeper"); // keeps the process's hold alive through the threads' rounds
    const UniqueHandle go = tools::NewEvent(true);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            WaitForSingleObject(go.get(), INFINITE);
            for (int round = 0; round < 20; ++round) {
                const auto outer = AggregatingOuter::Create();
                ComPtr<IClassFactory> factory;
                if (FAILED(DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory,
                                             factory.put_void())) ||
                    FAILED(factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner()))) {
                    ++failures;
                    continue;
                }
                ComPtr<IDistributorNotify> notify;
                notify.attach(NotifyOf(outer->Inner()));
                const HRESULT calls[] = {notify->Run(0), notify->Run(0), notify->Pause(),
                                         (t + round) % 3 == 0 ? notify->Run(0) : notify->Stop()};
                for (const HRESULT hr : calls)
                    failures += hr == S_OK ? 0 : 1;
                notify.reset();
                outer->ReleaseInner(); // may go while running
            }
        });
    SetEvent(go.get());
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    Release("keeper");
    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
    const std::vector<std::string> texts = traces.Texts();
    EXPECT_EQ(CountOf(texts, kStartTrace), CountOf(texts, kStopTrace));
    EXPECT_EQ(CountOf(texts, kCreateTrace), CountOf(texts, kDeleteTrace));
    // One hold at most at any time: starts and stops alternate.
    int held = 0;
    for (const std::string& text : texts) {
        held += text == kStartTrace ? 1 : text == kStopTrace ? -1 : 0;
        EXPECT_TRUE(held == 0 || held == 1);
    }
}

} // namespace
} // namespace ksidle::module_test
