// A plug-in held through monitor cycles that the test runs one at a time: outside edits of
// several fields, when the monitor thread comes, and what the host keeps of the library's
// allocations.
#include "plugin_fixture.h"

#include "configuration.h"
#include "seams.h"

#include <string>
#include <vector>

namespace ksidle::module_test {
namespace {

constexpr BYTE kMains = 1;
constexpr BYTE kBattery = 0;

// Generous: only a thread that never gets there runs into it.
constexpr DWORD kPatienceMs = 30000;

// The monitor thread's pause after a cycle, made into a step: it tells the test that the cycle
// has ended, then lasts until the test asks for the next cycle or the stop comes.
struct CycleStepper {
    static inline HANDLE paused = nullptr; // set as the thread enters its pause
    static inline HANDLE next = nullptr;   // set by the test for one more cycle
    static DWORD WINAPI Pause(HANDLE stop, DWORD) {
        SetEvent(paused);
        const HANDLE wakers[] = {stop, next};
        const DWORD woken = WaitForMultipleObjects(2, wakers, FALSE, INFINITE);
        return woken == WAIT_OBJECT_0 + 1 ? WAIT_TIMEOUT : woken;
    }
};

struct LineStatus {
    static inline std::atomic<BYTE> line{kMains};
    static BOOL WINAPI Read(LPSYSTEM_POWER_STATUS status) {
        *status = SYSTEM_POWER_STATUS{};
        status->ACLineStatus = line;
        return TRUE;
    }
};

class HeldPlugin : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        CycleStepper::paused = paused.get();
        CycleStepper::next = next.get();
        Seams().waitForSingleObject = &CycleStepper::Pause;
        LineStatus::line = kMains;
        Seams().getSystemPowerStatus = &LineStatus::Read;
    }

    void TearDown() override {
        outer->ReleaseInner(); // when a failed check ended the test early
        Seams().waitForSingleObject = &::WaitForSingleObject;
        Seams().getSystemPowerStatus = &::GetSystemPowerStatus;
        Seams().createThread = &::CreateThread;
        PluginTest::TearDown();
    }

    // The first plug-in; returns once the monitor thread's first cycle has ended.
    void Hold() {
        Aggregate(*outer);
        AwaitPause();
    }

    void NextCycle() {
        SetEvent(next.get());
        AwaitPause();
    }

    void AwaitPause() {
        ASSERT_EQ(WaitForSingleObject(paused.get(), kPatienceMs), WAIT_OBJECT_0)
            << "the monitor thread never ended its cycle";
    }

    UniqueHandle paused = tools::NewEvent();
    UniqueHandle next = tools::NewEvent();
    ComPtr<AggregatingOuter> outer = AggregatingOuter::Create();
};

struct Edit {
    bool ac;
    IdleSetting setting;
    DWORD value;
};

struct EditCase {
    const char* name;
    BYTE line;
    std::vector<std::vector<Edit>> cycles; // the edits seen by each cycle after the first
};

constexpr bool kAc = true;
constexpr bool kDc = false;

// Every edit is kept: one of the current source, one of the other source in the same cycle, and
// one of the other source alone, which the hold leaves in the scheme. Scheme A once the last
// plug-in has gone: its own values (kAcA, kDcA) with every edit of the source, the last of a
// setting winning.
const EditCase kEditCases[] = {
    {"mainsSeveralAcFields",
     kMains,
     {{{kAc, kIdleTimeCheck, 31000},
       {kAc, kPromoteThreshold, 33},
       {kAc, kIdleThresholdScaling, 3}}}},
    {"mainsAcAndDcInOneCycle",
     kMains,
     {{{kAc, kDemoteThreshold, 41},
       {kDc, kIdleTimeCheck, 61000},
       {kDc, kIdleThresholdScaling, 5}}}},
    {"mainsDcAloneThenAc",
     kMains,
     {{{kDc, kDemoteThreshold, 46}, {kDc, kIdleThresholdScaling, 6}},
      {{kAc, kDemoteThreshold, 42}, {kAc, kIdleThresholdScaling, 4}}}},
    {"mainsLastEditOfAFieldWins",
     kMains,
     {{{kAc, kDemoteThreshold, 50}, {kAc, kIdleThresholdScaling, 2}},
      {{kAc, kDemoteThreshold, 60}}}},
    {"batterySeveralDcFields",
     kBattery,
     {{{kDc, kIdleTimeCheck, 62000},
       {kDc, kPromoteThreshold, 36},
       {kDc, kIdleThresholdScaling, 7}}}},
    {"batteryAcAloneThenAcWithDc",
     kBattery,
     {{{kAc, kIdleTimeCheck, 32000}}, {{kDc, kDemoteThreshold, 47}, {kAc, kPromoteThreshold, 34}}}},
};

// own with every edit of the case to the values of one source.
Values Kept(Values own, const EditCase& c, bool ac) {
    for (const std::vector<Edit>& cycle : c.cycles)
        for (const Edit& edit : cycle)
            if (edit.ac == ac)
                own[edit.setting] = edit.value;
    return own;
}

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldThroughEdits : public HeldPlugin, public testing::WithParamInterface<EditCase> {};

TEST_P(HeldThroughEdits, SchemeGetsTheValuesTheRulesKeep) {
    const EditCase& c = GetParam();
    LineStatus::line = c.line;
    Hold();
    for (std::size_t cycle = 0; cycle < c.cycles.size(); ++cycle) {
        for (const Edit& edit : c.cycles[cycle])
            ASSERT_TRUE(
                sim.SetValue(kSchemeA, kIdleSettings[edit.setting].id, edit.ac, edit.value));
        NextCycle();
        // The hold goes on: the current source holds the configured values again.
        EXPECT_EQ(ReadValues(sim, kSchemeA, c.line == kMains), Holding(kSchemeA, c.line == kMains))
            << "cycle " << cycle;
    }
    outer->ReleaseInner();
    ExpectSchemeA(sim, Kept(kAcA, c, kAc), Kept(kDcA, c, kDc));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldThroughEdits, testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host process keeps none of the GUIDs that PowerGetActiveScheme hands out, not even for a
// cycle that finds nothing changed.
TEST_F(HeldPlugin, ActiveSchemeGuidsAreFreedEveryCycle) {
    Hold();
    EXPECT_EQ(sim.HeldActiveSchemes(), 0u);
    for (int cycle = 0; cycle < 3; ++cycle) {
        NextCycle();
        EXPECT_EQ(sim.HeldActiveSchemes(), 0u) << "cycle " << cycle;
    }
    outer->ReleaseInner();
    EXPECT_EQ(sim.HeldActiveSchemes(), 0u);
    std::size_t handedOut = 0;
    for (const SimCall& call : sim.Log())
        handedOut += call.function == SimFn_PowerGetActiveScheme && call.result == 0 ? 1 : 0;
    EXPECT_LE(7u, handedOut) << "construction, start, four cycles and stop";
}

// What the library had been asked when the monitor thread was created.
struct ThreadCreation {
    static inline const sim::SimClient* sim = nullptr;
    static inline std::vector<SimCall> logAtCreation;
    static inline int count = 0;
    static HANDLE WINAPI Create(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                LPDWORD id) {
        logAtCreation = sim->Log();
        ++count;
        return CreateThread(security, stack, routine, parameter, flags, id);
    }
};

// The thread's cycles must never run beside the start: it comes only once the scheme has been
// given the configured values and made active.
TEST_F(HeldPlugin, MonitorThreadComesOnlyAfterTheSchemeIsTakenOver) {
    ThreadCreation::sim = &sim;
    ThreadCreation::count = 0;
    Seams().createThread = &ThreadCreation::Create;
    Hold();
    ASSERT_EQ(ThreadCreation::count, 1);
    const std::vector<SimCall>& log = ThreadCreation::logAtCreation;
    ExpectWritesThenActivation(log, FirstChange(log, 0));
    ExpectHeld(sim, kSchemeA);
    outer->ReleaseInner();
    ExpectSchemeA(sim, kAcA, kDcA);
}

// What the configuration key and the policy key hold of m_holdOnBattery.
struct Stored {
    DWORD type = REG_NONE; // REG_NONE: the key has no such value
    DWORD number = 0;
};

struct OnBatteryCase {
    const char* name;
    Stored key;
    Stored policy;
    bool holdsOnBattery;
};

constexpr Stored kNone{};
constexpr Stored Dword(DWORD number) {
    return {REG_DWORD, number};
}
constexpr Stored kText{REG_SZ, 0};

// A policy number out of range does not count, nor one of another type; the configuration key's
// out of range is the default.
const OnBatteryCase kOnBatteryCases[] = {
    {"absent", kNone, kNone, true},
    {"one", Dword(1), kNone, true},
    {"outOfRange", Dword(2), kNone, true},
    {"text", kText, kNone, true},
    {"policyOneOverZero", Dword(0), Dword(1), true},
    {"policyOutOfRangeOverOne", Dword(1), Dword(7), true},
    {"zero", Dword(0), kNone, false},
    {"policyZeroOverOne", Dword(1), Dword(0), false},
    {"policyTextOverZero", Dword(0), kText, false},
};

void PrintTo(const OnBatteryCase& c, std::ostream* os) {
    *os << c.name;
}

class HeldOnBatteryOrNot : public HeldPlugin, public testing::WithParamInterface<OnBatteryCase> {
protected:
    static void Put(const wchar_t* path, const Stored& stored) {
        if (stored.type == REG_NONE)
            return;
        const wchar_t text[] = L"0";
        const BYTE* data = stored.type == REG_DWORD ? reinterpret_cast<const BYTE*>(&stored.number)
                                                    : reinterpret_cast<const BYTE*>(text);
        const DWORD size = stored.type == REG_DWORD ? sizeof stored.number : sizeof text;
        ASSERT_EQ(
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, path, L"m_holdOnBattery", stored.type, data, size),
            ERROR_SUCCESS);
    }

    // A hold through a turn to battery and back: each call that reached the library, and the
    // writes and activations among them.
    struct Seen {
        std::vector<std::string> calls;
        std::vector<std::string> changes;
    };
    Seen HoldThroughBattery() {
        LineStatus::line = kMains;
        Hold();
        NextCycle();
        LineStatus::line = kBattery;
        NextCycle();
        NextCycle();
        LineStatus::line = kMains;
        NextCycle();
        outer->ReleaseInner();
        Seen seen;
        for (const SimCall& call : sim.Log()) {
            seen.calls.push_back(sim::Describe(call));
            if (call.function == SimFn_PowerSetActiveScheme)
                seen.changes.push_back("activate");
            else if ((call.function == SimFn_PowerWriteACValueIndex ||
                      call.function == SimFn_PowerWriteDCValueIndex) &&
                     (seen.changes.empty() || seen.changes.back() != "write"))
                seen.changes.push_back("write");
        }
        return seen;
    }
};

// Without the value, or with it 1, a turn to battery changes nothing held: every call is the
// same, in the same order and with the same arguments. With 0 the turn to battery gives back and
// mains takes over again.
TEST_P(HeldOnBatteryOrNot, TheTurnToBatteryGivesBackOnlyWithZero) {
    sim.ClearLog();
    const Seen today = HoldThroughBattery();
    EXPECT_EQ(today.changes, (std::vector<std::string>{"write", "activate", "write", "activate"}));
    ExpectSchemeA(sim, kAcA, kDcA);

    const OnBatteryCase& c = GetParam();
    Put(kConfigurationKey, c.key);
    Put(kPolicyKey, c.policy);
    sim.ClearLog();
    const Seen seen = HoldThroughBattery();
    if (c.holdsOnBattery)
        EXPECT_EQ(seen.calls, today.calls);
    else
        EXPECT_EQ(seen.changes,
                  (std::vector<std::string>{"write", "activate", "write", "activate", "write",
                                            "activate", "write", "activate"}))
            << "held, given back on battery, held on mains, given back at the release";
    ExpectSchemeA(sim, kAcA, kDcA);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldOnBatteryOrNot, testing::ValuesIn(kOnBatteryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Nothing is written and no scheme is activated on battery, from the plug-in's creation to its
// release.
TEST_F(HeldPlugin, NotHoldingOnBatteryAStartOnBatteryCallsNoWriteAndNoActivation) {
    const DWORD zero = 0;
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kConfigurationKey, L"m_holdOnBattery", REG_DWORD,
                              &zero, sizeof zero),
              ERROR_SUCCESS);
    LineStatus::line = kBattery;
    sim.ClearLog();
    Hold();
    NextCycle();
    outer->ReleaseInner();
    for (const SimCall& call : sim.Log())
        EXPECT_TRUE(call.function != SimFn_PowerSetActiveScheme &&
                    call.function != SimFn_PowerWriteACValueIndex &&
                    call.function != SimFn_PowerWriteDCValueIndex)
            << sim::Describe(call);
    ExpectSchemeA(sim, kAcA, kDcA);
}

} // namespace
} // namespace ksidle::module_test
