// ksidle-hold with m_holdOnBattery 0 while simpower puts the machine on battery and back on
// mains: the timeline says why the values come back and why they are held again, and the
// verdict judges the give-back as restored. Each step waits for what the tool or the machine
// shows, not for a time.
#include "hold_fixtures.h"
#include "key_set_aside.h"
#include "machine_dump.h"

#include <gtest/gtest.h>

#include <string>

namespace ksidle::simmachine {
namespace {

constexpr char kOnBatteryLine[] = "on battery: nothing held, by configuration (m_holdOnBattery 0)";
constexpr char kOnMainsLine[] = "on mains: holding again (m_holdOnBattery 0 holds on mains only)";
constexpr char kHeldLine[] = "Balanced: AC idle disable 0 -> 1";
constexpr char kGivenBackLine[] = "Balanced: AC idle disable 1 -> 0";

void UserDoes(const std::vector<std::wstring>& args) {
    const ProgramResult result = Simpower(args);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
}

class HoldNotOnBattery : public HoldOnMachine {
protected:
    void SetUp() override {
        HoldOnMachine::SetUp();
        ASSERT_TRUE(configuration.ok());
        WriteDword(L"Software\\Ambrel\\IDLE_Monitor", L"m_holdOnBattery", 0);
        before = Simpower({L"dump"}).out;
    }
    void TearDown() override { Simpower({L"source", L"ac"}); }

    test::KeySetAside configuration{HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor"};
    std::string before;
};

// A switch on battery is not held: the scheme active after the release is the user's, and no
// value is left held.
TEST_F(HoldNotOnBattery, OnBatteryTheValuesComeBackAndASwitchStaysTheUsers) {
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput(kHeldLine)) << hold.Output();
    UserDoes({L"source", L"dc"});
    ASSERT_TRUE(hold.WaitForOutput(kOnBatteryLine)) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput(kGivenBackLine)) << hold.Output();
    UserDoes({L"activate", L"High performance"});
    ASSERT_TRUE(hold.WaitForOutput("active scheme: High performance")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_FALSE(Contains(result.out, "NOT ")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nactive scheme after release: the one chosen last, since "
                                     "nothing was held on battery\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    const std::string after = Simpower({L"dump"}).out;
    for (const char* scheme : {kBalanced, kHighPerformance})
        EXPECT_EQ(SchemeLines(after, scheme), SchemeLines(before, scheme)) << scheme;
}

TEST_F(HoldNotOnBattery, OnMainsAgainTheValuesAreHeldAgain) {
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput(kHeldLine)) << hold.Output();
    UserDoes({L"source", L"dc"});
    ASSERT_TRUE(hold.WaitForOutput(kGivenBackLine)) << hold.Output();
    UserDoes({L"source", L"ac"});
    ASSERT_TRUE(hold.WaitForOutput(kOnMainsLine)) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput(kHeldLine, 2)) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "\nactive scheme after release: the one held last, as "
                                     "expected\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Started on battery, the hold writes nothing until mains: the tool sees the values held once.
TEST_F(HoldNotOnBattery, AStartOnBatteryHoldsOnlyOnMains) {
    UserDoes({L"source", L"dc"});
    before = Simpower({L"dump"}).out;
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput(kOnBatteryLine)) << hold.Output();
    UserDoes({L"source", L"ac"});
    ASSERT_TRUE(hold.WaitForOutput(kHeldLine)) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, kOnMainsLine)) << result.out;
    EXPECT_EQ(CountOf(result.out, kHeldLine), 1u) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(DumpLines(Simpower({L"dump"}).out, "value "), DumpLines(before, "value "));
}

} // namespace
} // namespace ksidle::simmachine
