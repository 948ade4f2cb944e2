// StartMonitor, StopMonitor and every branch of one change check, seen through the calls that
// reach the simulated library, its scheme values and the decision traces.
#include "monitor_fixture.h"

#include <new>

namespace ksidle::monitor_test {
namespace {

using Strings = std::vector<std::string>;

// Begin and End enclose a cycle that saw a difference between snapshots and got through its
// decision. A quiet cycle traces neither, and one that finds no active scheme traces Begin without
// End.
const std::string kBegin = "Timer Change Begin";
const std::string kEnd = "Timer Change End";
const std::string kSame = "Same High Low Level";

SchemeRecord Own(const GUID& guid, const char* name, const Values& ac, const Values& dc) {
    SchemeRecord r;
    r.schemeGuid = guid;
    r.friendlyName = name;
    r.acSettings = Recorded(ac);
    r.dcSettings = Recorded(dc);
    r.isActive = true;
    return r;
}

const SchemeRecord kOwnA = Own(kSchemeA, "Balanced", kAcA, kDcA);
const SchemeRecord kOwnB = Own(kSchemeB, "High performance", kAcB, kDcB);

// Adds to the common fixture a start that is already past its first cycle, and a way to put a
// scheme's values back from outside the manager.
class MonitorControl : public ManagerTest {
protected:
    // Monitoring A, with the first cycle done (the writes took effect: "Same High Low Level").
    PwrManagerTool& Settled() {
        PwrManagerTool& m = MakeStarted();
        m.CheckForChanges();
        // Drops the calls and traces of the start and the first cycle, so that a test sees only
        // what it causes itself.
        Forget();
        return m;
    }

    // Sets all values of both sources through the client, not the manager, so to the manager it
    // looks like someone else's edit. The index is cast to IdleSetting, so Values must keep the
    // order of that enumeration. A failing ASSERT leaves only this helper, not the test that
    // called it.
    void WriteBack(const GUID& scheme, const Values& ac, const Values& dc) {
        for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
            const GUID& id = SettingId(static_cast<IdleSetting>(i));
            ASSERT_TRUE(client.SetValue(scheme, id, true, ac[i]));
            ASSERT_TRUE(client.SetValue(scheme, id, false, dc[i]));
        }
    }
};

TEST_F(MonitorControl, StartRecordsTheSchemeAndWritesTheConfiguredValues) {
    PwrManagerTool& m = Make();
    Forget();
    m.StartMonitor(nullptr, nullptr);
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Holding(kSchemeA, false));
    EXPECT_EQ(Applied(), kOwnA);
    EXPECT_FALSE(PwrManagerToolProbe::Stopped(m));
    EXPECT_EQ(DecisionTraces(), Strings{"Monitor CPU Start"});
    EXPECT_EQ(Previous().at(Key(kSchemeA)).acSettings, Recorded(kAcA)) << "left as constructed";
    EXPECT_EQ(Current().at(Key(kSchemeA)).acSettings, kRecordedConfigured);
}

// Three states are tried: never started, already monitoring and already stopped. In each, the call
// that does not fit must reach neither the library nor the traces.
TEST_F(MonitorControl, GuardsMakeRepeatedAndEarlyCallsInert) {
    PwrManagerTool& m = Make();
    Forget();
    m.StopMonitor(); // before any start
    m.CheckForChanges();
    EXPECT_TRUE(client.Log().empty());
    EXPECT_TRUE(traces.Texts().empty());

    m.StartMonitor(nullptr, nullptr);
    Forget();
    // Differs from the configured values, so a second start that took its arguments would show in
    // ConfiguredAc below.
    const ProcessorIdleSettings other = {1, 2, 3, 4, 5};
    m.StartMonitor(&other, &other); // already monitoring
    EXPECT_TRUE(client.Log().empty());
    EXPECT_TRUE(traces.Texts().empty());
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(m), kConfigured);

    m.StopMonitor();
    Forget();
    m.StopMonitor(); // already stopped
    m.CheckForChanges();
    EXPECT_TRUE(client.Log().empty());
    EXPECT_TRUE(traces.Texts().empty());
}

TEST_F(MonitorControl, OverridesReplaceTheConfiguredValuesOfTheirSourceOnly) {
    const ProcessorIdleSettings ac = {40000, 95, 5, 1, 0};
    const ProcessorIdleSettings dc = {45000, 90, 6, 1, 1};
    struct Case {
        const ProcessorIdleSettings* ac;
        const ProcessorIdleSettings* dc;
    };
    for (const Case c : {Case{&ac, nullptr}, Case{nullptr, &dc}, Case{&ac, &dc}}) {
        ASSERT_TRUE(client.SetActive(kSchemeA));
        Make().StartMonitor(c.ac, c.dc);
        const ProcessorIdleSettings wantAc = c.ac != nullptr ? *c.ac : kConfigured;
        const ProcessorIdleSettings wantDc = c.dc != nullptr ? *c.dc : kConfigured;
        // An override's opt-in value is no configured number: not held.
        EXPECT_EQ(SchemeValues(kSchemeA, true), test::HeldOver(Settings(kAcA), wantAc));
        EXPECT_EQ(SchemeValues(kSchemeA, false), test::HeldOver(Settings(kDcA), wantDc));
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(*manager), wantAc);
        manager->StopMonitor();
        EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
        manager.reset();
    }
}

TEST_F(MonitorControl, ActiveSchemeNotFoundAtStartIsTakenOverByTheFirstCycleThatFindsIt) {
    client.Fail(SimFn_PowerGetActiveScheme, 0, ERROR_ACCESS_DENIED);
    PwrManagerTool& m = Make();
    Forget();
    const ProcessorIdleSettings other = {1, 2, 3, 4, 5};
    m.StartMonitor(&other, nullptr);
    EXPECT_TRUE(LoggedMutations().empty());
    EXPECT_EQ(Applied(), SchemeRecord{});
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(m), kConfigured) << "override not taken";
    EXPECT_FALSE(PwrManagerToolProbe::Stopped(m));
    EXPECT_EQ(DecisionTraces(), Strings{"Monitor CPU Start"});

    client.ClearFailures();
    Forget();
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, "****** No New Schema Restore *******", kEnd}));
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    EXPECT_EQ(Applied(), kOwnA);
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
}

TEST_F(MonitorControl, StopWithoutATakenSchemeOnlyTraces) {
    client.Fail(SimFn_PowerGetActiveScheme, 0, ERROR_ACCESS_DENIED);
    PwrManagerTool& m = Make();
    m.StartMonitor(nullptr, nullptr);
    Forget();
    m.StopMonitor();
    EXPECT_TRUE(LoggedMutations().empty());
    // The same restore step runs in a stop. Begin and End are absent because no cycle is involved.
    EXPECT_EQ(DecisionTraces(),
              (Strings{"****** No New Schema Restore *******", "Monitor CPU Stop"}));
    EXPECT_TRUE(PwrManagerToolProbe::Stopped(m));
}

TEST_F(MonitorControl, StopPutsTheRecordedValuesBackAndReactivatesEvenAfterASwitch) {
    PwrManagerTool& m = Settled();
    ASSERT_TRUE(client.SetActive(kSchemeB)); // less than a cycle before the stop
    m.StopMonitor();
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
    EXPECT_TRUE(IsEqualGUID(client.Active(), kSchemeA));
    EXPECT_EQ(SchemeValues(kSchemeB, true), Settings(kAcB));
    EXPECT_TRUE(SnapshotsEqual(Previous(), Current()));
    EXPECT_EQ(Previous().at(Key(kSchemeA)).acSettings, Recorded(kAcA));
    EXPECT_EQ(Applied(), kOwnA);
    EXPECT_TRUE(PwrManagerToolProbe::Stopped(m));
    EXPECT_EQ(DecisionTraces(), Strings{"Monitor CPU Stop"});
}

// Runs the tests below once on mains and once on battery, the two line states that tell which
// source's values count as current.
class OnKnownSource : public MonitorControl, public testing::WithParamInterface<BYTE> {};
INSTANTIATE_TEST_SUITE_P(Line, OnKnownSource, testing::Values(kMains, kBattery));

TEST_P(OnKnownSource, FirstCycleFindsTheValuesRightThenTheSystemIsQuiet) {
    FakePowerStatus::lineStatus = GetParam();
    PwrManagerTool& m = MakeStarted();
    m.CheckForChanges();
    // The start left a difference between the snapshots, hence Begin; the current source's values
    // are the configured ones already, hence no write.
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kSame, kEnd}));
    EXPECT_TRUE(LoggedMutations().empty());
    EXPECT_TRUE(SnapshotsEqual(Previous(), Current()));
    EXPECT_EQ(Applied(), kOwnA);

    Forget();
    // The first cycle made Previous equal to Current, so the second finds no difference and does
    // not even trace Begin.
    m.CheckForChanges();
    EXPECT_TRUE(DecisionTraces().empty());
    EXPECT_TRUE(LoggedMutations().empty());
}

// The first cycle compares against what StartMonitor wrote, so neither an unknown line status
// nor writes that partly failed turn the configured values into values to put back.
TEST_F(MonitorControl, FirstCycleNeverTakesTheStartWritesForAnEdit) {
    struct Case {
        const char* what;
        BYTE line;
        DWORD failedAcWrite; // 0: none
    };
    const Case cases[] = {
        {"unknown line status", kUnknownLine, 0},
        {"AC demote threshold not written, mains", kMains, 2},
        {"AC idle disable not written, unknown line", kUnknownLine, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client.SetActive(kSchemeA));
        WriteBack(kSchemeA, kAcA, kDcA);
        FakePowerStatus::lineStatus = c.line;
        PwrManagerTool& m = Make();
        if (c.failedAcWrite != 0)
            client.Fail(SimFn_PowerWriteACValueIndex, c.failedAcWrite, ERROR_ACCESS_DENIED);
        m.StartMonitor(nullptr, nullptr);
        Forget();
        m.CheckForChanges();
        EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kEnd}));
        EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
        EXPECT_EQ(Applied(), kOwnA);
        EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));

        Forget();
        m.CheckForChanges();
        EXPECT_TRUE(DecisionTraces().empty()) << "the rewrite is not seen as a change";
        m.StopMonitor();
        EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
        EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
        manager.reset();
        client.ClearFailures();
    }
}

TEST_P(OnKnownSource, SwitchRestoresTheOldSchemeAndTakesTheNewOneInOneCycle) {
    FakePowerStatus::lineStatus = GetParam();
    PwrManagerTool& m = Settled();
    ASSERT_TRUE(client.SetActive(kSchemeB));
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kEnd}));
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "write B", "activate B"}));
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
    EXPECT_EQ(SchemeValues(kSchemeB, true), Holding(kSchemeB, true));
    EXPECT_EQ(SchemeValues(kSchemeB, false), Holding(kSchemeB, false));
    EXPECT_TRUE(IsEqualGUID(client.Active(), kSchemeB));
    EXPECT_EQ(Applied(), kOwnB);
    EXPECT_EQ(Previous().at(Key(kSchemeA)).acSettings, kRecordedConfigured)
        << "restore leaves m_current";

    // The next cycle reads A's restored values: a difference, but B's values are right.
    Forget();
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kSame, kEnd}));
    EXPECT_TRUE(LoggedMutations().empty());
}

TEST_F(MonitorControl, SchemeCreatedAndActivatedIsTakenOver) {
    PwrManagerTool& m = Settled();
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"Created", kAcD, kDcD));
    ASSERT_TRUE(client.SetActive(kSchemeD));
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kEnd}));
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "write D", "activate D"}));
    EXPECT_EQ(Applied(), Own(kSchemeD, "Created", kAcD, kDcD));
    EXPECT_EQ(SchemeValues(kSchemeD, false), Holding(kSchemeD, false));
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
}

// One combination of power source and edited source. The four instances cover an edit of the
// values in use and of those not in use, on mains and on battery.
struct EditCase {
    BYTE line;
    bool editAc;
};

class OutsideEdit : public MonitorControl, public testing::WithParamInterface<EditCase> {};
INSTANTIATE_TEST_SUITE_P(Source, OutsideEdit,
                         testing::Values(EditCase{kMains, true}, EditCase{kMains, false},
                                         EditCase{kBattery, true}, EditCase{kBattery, false}));

// An edit of either source's values becomes the value to put back, which the stop leaves in the
// scheme; one of the current source's values is overwritten at once, one of the other source's is
// left alone while held.
TEST_P(OutsideEdit, IsKeptAndOnlyTheCurrentSourcesIsOverwrittenMeanwhile) {
    const EditCase c = GetParam();
    FakePowerStatus::lineStatus = c.line;
    PwrManagerTool& m = Settled();
    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), c.editAc, 77));
    m.CheckForChanges();

    const bool current = c.editAc == (c.line == kMains);
    SchemeRecord expected = kOwnA;
    (c.editAc ? expected.acSettings : expected.dcSettings).demoteThreshold = 77;
    if (current) {
        EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kEnd}));
        EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
        EXPECT_EQ(client.Value(kSchemeA, SettingId(kDemoteThreshold), c.editAc), 99u);
    } else {
        EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kSame, kEnd}));
        EXPECT_TRUE(LoggedMutations().empty());
        EXPECT_EQ(client.Value(kSchemeA, SettingId(kDemoteThreshold), c.editAc), 77u);
    }
    EXPECT_EQ(Applied(), expected);

    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), test::HeldOver(Settings(kAcA), expected.acSettings));
    EXPECT_EQ(SchemeValues(kSchemeA, false), test::HeldOver(Settings(kDcA), expected.dcSettings));
}

// An edit that no cycle saw yet, made just before the stop or a switch: the held scheme is read
// once more before its values go back, and the edit stays.
TEST_P(OutsideEdit, MadeAfterTheLastCycleSurvivesTheStopAndASwitch) {
    const EditCase c = GetParam();
    FakePowerStatus::lineStatus = c.line;
    enum class End { Stop, StopBeforeAnyCycle, Switch };
    for (const End end : {End::Stop, End::StopBeforeAnyCycle, End::Switch}) {
        SCOPED_TRACE(static_cast<int>(end));
        ASSERT_TRUE(client.SetActive(kSchemeA));
        WriteBack(kSchemeA, kAcA, kDcA);
        PwrManagerTool& m = end == End::StopBeforeAnyCycle ? MakeStarted() : Settled();
        ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kIdleTimeCheck), c.editAc, 33333));
        if (end == End::Switch) {
            ASSERT_TRUE(client.SetActive(kSchemeB));
            m.CheckForChanges();
            EXPECT_EQ(LoggedMutations(), (Strings{"write A", "write B", "activate B"}));
        } else {
            m.StopMonitor();
            EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}))
                << "the writes are those of a stop";
        }
        SchemeRecord expected = kOwnA;
        (c.editAc ? expected.acSettings : expected.dcSettings).idleTimeCheck = 33333;
        EXPECT_EQ(SchemeValues(kSchemeA, true),
                  test::HeldOver(Settings(kAcA), expected.acSettings));
        EXPECT_EQ(SchemeValues(kSchemeA, false),
                  test::HeldOver(Settings(kDcA), expected.dcSettings));
        manager->StopMonitor();
        manager.reset();
    }
}

TEST_F(MonitorControl, RecordedValuesFoundInTheSchemeAreOverwrittenAgain) {
    PwrManagerTool& m = Settled();
    WriteBack(kSchemeA, kAcA, kDcA); // someone put the scheme's own values back
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, "2222222222", kEnd}));
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
    EXPECT_EQ(Applied(), kOwnA);
}

TEST_F(MonitorControl, WritesThatNeverTakeEffectAreTriedEveryCycle) {
    PwrManagerTool& m = Settled();
    client.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    client.Fail(SimFn_PowerWriteDCValueIndex, 0, ERROR_ACCESS_DENIED);
    // SetValue does not go through the failing write functions, so the scheme really gets its own
    // values here.
    WriteBack(kSchemeA, kAcA, kDcA);
    for (int cycle = 0; cycle < 2; ++cycle) {
        Forget();
        m.CheckForChanges();
        // As the writes are refused, each cycle finds the recorded values again and takes the same
        // branch; it neither gives up nor takes them for an edit.
        EXPECT_EQ(DecisionTraces(), (Strings{kBegin, "2222222222", kEnd})) << cycle;
        EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    }
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
}

TEST_F(MonitorControl, ActiveSchemeMissingIsRetriedUntilAnotherIsActive) {
    PwrManagerTool& m = Settled();
    ASSERT_TRUE(client.RemoveScheme(kSchemeA)); // no scheme is active now
    const SchemeSnapshot previous = Previous();
    for (int cycle = 0; cycle < 2; ++cycle) {
        Forget();
        m.CheckForChanges();
        EXPECT_EQ(DecisionTraces(), (Strings{kBegin, "Can't find PowerGuid"})) << cycle;
        EXPECT_TRUE(LoggedMutations().empty());
        EXPECT_TRUE(SnapshotsEqual(Previous(), previous));
    }
    ASSERT_TRUE(client.SetActive(kSchemeB));
    Forget();
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kEnd}));
    // A is gone: its restore fails unnoticed, and B is taken over.
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "write B", "activate B"}));
    EXPECT_EQ(Applied(), kOwnB);
    EXPECT_EQ(SchemeValues(kSchemeB, true), Holding(kSchemeB, true));
}

TEST_F(MonitorControl, OtherSchemesChangingEndsInSameLevelAndPowerSourceAloneInNothing) {
    PwrManagerTool& m = Settled();
    // The power source is not part of the snapshots compared, so a change from mains to battery is
    // no difference by itself.
    FakePowerStatus::lineStatus = kBattery;
    m.CheckForChanges();
    EXPECT_TRUE(DecisionTraces().empty());

    ASSERT_TRUE(client.SetValue(kSchemeC, SettingId(kIdleDisable), true, 1));
    m.CheckForChanges();
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"Added", kAcD, kDcD));
    m.CheckForChanges();
    // Nothing is forgotten between the two cycles, so the list holds both: one for the changed
    // value in C, one for the added scheme.
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kSame, kEnd, kBegin, kSame, kEnd}));
    EXPECT_TRUE(LoggedMutations().empty());
}

// Stands in for a snapshot that runs out of memory while it grows.
DWORD WINAPI OutOfMemoryName(HKEY, const GUID*, const GUID*, const GUID*, PUCHAR, LPDWORD) {
    throw std::bad_alloc();
}

TEST_F(MonitorControl, CycleThatThrowsIsGivenUpAndTheNextOneDecidesAgain) {
    PwrManagerTool& m = Settled();
    const SchemeSnapshot previous = Previous();
    PowerPolicyApi& api = PwrManagerToolProbe::Api(m);
    const auto readName = api.PowerReadFriendlyName;
    // Replaces one entry in this manager's own function table, so the exception starts inside the
    // manager while it reads the schemes.
    api.PowerReadFriendlyName = &OutOfMemoryName;
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"Added", kAcD, kDcD));
    ASSERT_TRUE(client.SetActive(kSchemeD));
    EXPECT_NO_THROW(m.CheckForChanges());
    // The failed cycle has to leave Previous alone: the switch to D then still counts as a
    // difference when the next cycle compares.
    EXPECT_TRUE(SnapshotsEqual(Previous(), previous));
    EXPECT_TRUE(LoggedMutations().empty());

    api.PowerReadFriendlyName = readName;
    m.CheckForChanges();
    // No Forget lies between the two checks, so these two lines also show that the cycle given up
    // had traced no decision.
    EXPECT_EQ(DecisionTraces(), (Strings{kBegin, kEnd}));
    EXPECT_EQ(Applied(), Own(kSchemeD, "Added", kAcD, kDcD));
    EXPECT_EQ(Previous().count(Key(kSchemeD)), 1u);
}

// Reads of one power source fail from the first snapshot on; the writes go through.
struct UnreadCase {
    const char* name;
    int failedRead;
};

class ValuesNeverRead : public ManagerTest, public testing::WithParamInterface<UnreadCase> {};

TEST_P(ValuesNeverRead, AreNotWrittenBackOverTheUsersOwn) {
    const bool acUnread = GetParam().failedRead == SimFn_PowerReadACValueIndex;
    client.Fail(GetParam().failedRead, 0, ERROR_ACCESS_DENIED);
    PwrManagerTool& m = MakeStarted();
    m.StopMonitor();
    // The source whose own values were read gets them back; the other keeps what the hold wrote,
    // never the record's defaults (50000, 40, 40, 0, 0) in place of the user's values.
    EXPECT_EQ(SchemeValues(kSchemeA, true), acUnread ? Holding(kSchemeA, true) : Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), acUnread ? Settings(kDcA) : Holding(kSchemeA, false));
    const int unreadWrites = CountCalls(client.Log(), acUnread ? SimFn_PowerWriteACValueIndex
                                                               : SimFn_PowerWriteDCValueIndex);
    EXPECT_EQ(unreadWrites, 0) << "a value never read was written back";
}

INSTANTIATE_TEST_SUITE_P(Sources, ValuesNeverRead,
                         testing::Values(UnreadCase{"Ac", SimFn_PowerReadACValueIndex},
                                         UnreadCase{"Dc", SimFn_PowerReadDCValueIndex}),
                         [](const testing::TestParamInfo<UnreadCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in such a
                             // name, so a new case needs a name that keeps to these.
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace ksidle::monitor_test
