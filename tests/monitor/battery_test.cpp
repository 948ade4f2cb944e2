// A hold that is not to hold on battery: what it gives back when the machine turns to battery,
// what it takes over on mains again, and what it leaves alone in between, seen through the calls
// that reach the simulated library and every scheme's values. The cycles are run by the test; the
// power source is the one GetSystemPowerStatus reads.
#include "monitor_fixture.h"

namespace ksidle::monitor_test {
namespace {

using Strings = std::vector<std::string>;

class NotOnBattery : public ManagerTest {
protected:
    // Made and started on `line`, not holding on battery.
    PwrManagerTool& Start(BYTE line) {
        FakePowerStatus::lineStatus = line;
        PwrManagerTool& m = Make();
        m.HoldOnBattery(false);
        Forget();
        m.StartMonitor(nullptr, nullptr);
        return m;
    }

    // Holding A on mains, its first cycle done; log and traces emptied.
    PwrManagerTool& HoldingOnMains() {
        PwrManagerTool& m = Start(kMains);
        m.CheckForChanges();
        EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true)) << "A is not held";
        Forget();
        return m;
    }

    // One cycle on `line`; what it changed.
    Strings CycleOn(BYTE line) {
        FakePowerStatus::lineStatus = line;
        client.ClearLog();
        manager->CheckForChanges();
        return LoggedMutations();
    }

    void ExpectOwnValues(const GUID& scheme, const Values& ac, const Values& dc) const {
        EXPECT_EQ(SchemeValues(scheme, true), Settings(ac));
        EXPECT_EQ(SchemeValues(scheme, false), Settings(dc));
    }
    void ExpectHeld(const GUID& scheme) const {
        EXPECT_EQ(SchemeValues(scheme, true), Holding(scheme, true));
        EXPECT_EQ(SchemeValues(scheme, false), Holding(scheme, false));
    }
};

TEST_F(NotOnBattery, AStartOnBatteryWritesNothingUntilMains) {
    Start(kBattery);
    EXPECT_EQ(LoggedMutations(), Strings{});
    EXPECT_EQ(Applied(), SchemeRecord{});
    EXPECT_EQ(CycleOn(kBattery), Strings{});
    EXPECT_EQ(CycleOn(kBattery), Strings{});
    ExpectOwnValues(kSchemeA, kAcA, kDcA);

    EXPECT_EQ(CycleOn(kMains), (Strings{"write A", "activate A"}));
    ExpectHeld(kSchemeA);
    EXPECT_EQ(Applied().acSettings, Recorded(kAcA)) << "A's own values are the ones to put back";
    EXPECT_EQ(CycleOn(kMains), Strings{}) << "the next cycle finds A held";

    client.ClearLog();
    manager->StopMonitor();
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    ExpectOwnValues(kSchemeA, kAcA, kDcA);
}

// Where the library can tell the power source, the start leaves the decision to the first cycle,
// which the monitor thread runs once it has been told; where it cannot, the start holds on mains
// at once, as it does by default.
TEST_F(NotOnBattery, AStartOnMainsHoldsAtOnceOnlyWithoutTheLibrarysWordOnTheSource) {
    PwrManagerTool& m = Make();
    m.HoldOnBattery(false);
    PwrManagerToolProbe::OptionalApi(m) = OptionalPowerPolicyApi{};
    Forget();
    m.StartMonitor(nullptr, nullptr);
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    ExpectHeld(kSchemeA);
    m.StopMonitor();
    manager.reset();

    Start(kMains);
    EXPECT_EQ(LoggedMutations(), Strings{});
    EXPECT_EQ(CycleOn(kMains), (Strings{"write A", "activate A"}));
    ExpectHeld(kSchemeA);
}

// The give-back is a hold's end: the values back and the scheme activated, so that they take
// effect; on mains the scheme is taken over as a start takes it.
TEST_F(NotOnBattery, TheTurnToBatteryGivesBackAndMainsTakesOverAgain) {
    HoldingOnMains();
    EXPECT_EQ(CycleOn(kBattery), (Strings{"write A", "activate A"}));
    ExpectOwnValues(kSchemeA, kAcA, kDcA);
    EXPECT_TRUE(IsEqualGUID(client.Active(), kSchemeA));
    EXPECT_EQ(Applied(), SchemeRecord{});
    EXPECT_EQ(CycleOn(kBattery), Strings{}) << "nothing held, nothing given back twice";

    EXPECT_EQ(CycleOn(kMains), (Strings{"write A", "activate A"}));
    ExpectHeld(kSchemeA);
    EXPECT_EQ(CycleOn(kBattery), (Strings{"write A", "activate A"}));
    ExpectOwnValues(kSchemeA, kAcA, kDcA);

    client.ClearLog();
    manager->StopMonitor();
    EXPECT_EQ(LoggedMutations(), Strings{}) << "a stop on battery has nothing to give back";
    ExpectOwnValues(kSchemeA, kAcA, kDcA);
}

// An unknown line status tells nothing: holding is the default.
TEST_F(NotOnBattery, AnUnknownLineStatusHolds) {
    Start(kUnknownLine);
    EXPECT_EQ(CycleOn(kUnknownLine), (Strings{"write A", "activate A"}));
    ExpectHeld(kSchemeA);
    EXPECT_EQ(CycleOn(kUnknownLine), Strings{});
}

// Nothing is taken over by a switch on battery; on mains the scheme active then is held.
TEST_F(NotOnBattery, ASwitchOnBatteryIsHeldOnlyOnMains) {
    HoldingOnMains();
    EXPECT_EQ(CycleOn(kBattery), (Strings{"write A", "activate A"}));
    ASSERT_TRUE(client.SetActive(kSchemeB));
    EXPECT_EQ(CycleOn(kBattery), Strings{});
    ExpectOwnValues(kSchemeB, kAcB, kDcB);

    EXPECT_EQ(CycleOn(kMains), (Strings{"write B", "activate B"}));
    ExpectHeld(kSchemeB);
    ExpectOwnValues(kSchemeA, kAcA, kDcA);
    client.ClearLog();
    manager->StopMonitor();
    EXPECT_EQ(LoggedMutations(), (Strings{"write B", "activate B"}));
    ExpectOwnValues(kSchemeB, kAcB, kDcB);
}

// A switch that the turn to battery meets: the held scheme gets its values back without being
// activated, and the scheme switched to stays active with its own.
TEST_F(NotOnBattery, ASwitchWithTheTurnToBatteryStaysTheUsers) {
    HoldingOnMains();
    ASSERT_TRUE(client.SetActive(kSchemeB));
    EXPECT_EQ(CycleOn(kBattery), Strings{"write A"});
    ExpectOwnValues(kSchemeA, kAcA, kDcA);
    ExpectOwnValues(kSchemeB, kAcB, kDcB);
    EXPECT_TRUE(IsEqualGUID(client.Active(), kSchemeB));
}

// Edits are the user's, whenever they come: one made since the last look goes back with the
// give-back, and one made on battery is what the take-over records to put back.
TEST_F(NotOnBattery, EditsAroundTheGiveBackAreKept) {
    HoldingOnMains();
    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 66));
    EXPECT_EQ(CycleOn(kBattery), (Strings{"write A", "activate A"}));
    EXPECT_EQ(SchemeValues(kSchemeA, true).demoteThreshold, 66u);

    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kPromoteThreshold), false, 55));
    EXPECT_EQ(CycleOn(kBattery), Strings{});
    EXPECT_EQ(CycleOn(kMains), (Strings{"write A", "activate A"}));
    ExpectHeld(kSchemeA);

    manager->StopMonitor();
    ProcessorIdleSettings ac = Settings(kAcA);
    ac.demoteThreshold = 66;
    ProcessorIdleSettings dc = Settings(kDcA);
    dc.promoteThreshold = 55;
    EXPECT_EQ(SchemeValues(kSchemeA, true), ac);
    EXPECT_EQ(SchemeValues(kSchemeA, false), dc);
}

} // namespace
} // namespace ksidle::monitor_test
