// Holders as separate processes that hear of simpower's changes through the power notifications:
// a switch, the same switch for two holders, the power source, a resume. The simulated library
// answers them a pause of a minute between their looks, far longer than any wait here, so what
// they do they did because a notification told them.
#include "journal_fixture.h"

#include "standard_schemes.h"

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;
using sim::kHighPerformanceScheme;

constexpr DWORD kAMinuteMs = 60000;
// Generous, and well below the pause: only a notification can have done what it waits for.
constexpr DWORD kPatienceMs = 30000;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);
const SchemeValues kOwnHighPerformance = ValuesOf(sim::kStandardSchemes[1]);

void UserDoes(const std::vector<std::wstring>& args) {
    const ProgramResult result = Simpower(args);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
}

class NotifiedHold : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        sim::SetCyclePause(kAMinuteMs);
    }

    // Until the holders hold High performance alone and Balanced has its own values back.
    bool AwaitMovedToHighPerformance(std::size_t holders) const {
        return WaitFor(
            [&] {
                const auto moved = RecordOf(kHighPerformanceScheme);
                return moved && moved->holders.size() == holders && !RecordOf(kBalancedScheme) &&
                       Values(kHighPerformanceScheme) == DefaultConfigured(kBalancedScheme) &&
                       Values(kBalancedScheme) == kOwnBalanced;
            },
            kPatienceMs);
    }

    void ExpectEverythingBackWith(const MachineState& expected) const {
        ExpectMachine(expected);
        ExpectJournalEmpty();
    }
};

TEST_F(NotifiedHold, ASwitchIsHeldAtOnce) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    UserDoes({L"activate", L"High performance"});
    ASSERT_TRUE(AwaitMovedToHighPerformance(1)) << "the holder did not follow the switch";
    EXPECT_EQ(RecordOf(kHighPerformanceScheme)->toPutBack, Recorded(kOwnHighPerformance));
    holder->Release();
    holder->End();
    MachineState expected = Before();
    expected.active = Text(kHighPerformanceScheme);
    ExpectEverythingBackWith(expected);
}

TEST_F(NotifiedHold, TwoHoldersFollowOneSwitch) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    UserDoes({L"activate", L"High performance"});
    ASSERT_TRUE(AwaitMovedToHighPerformance(2)) << "the holders did not both follow the switch";
    EXPECT_EQ(RecordOf(kHighPerformanceScheme)->toPutBack, Recorded(kOwnHighPerformance));
    first->Release();
    EXPECT_EQ(Values(kHighPerformanceScheme), DefaultConfigured(kBalancedScheme))
        << "the other one holds on";
    second->Release();
    first->End();
    second->End();
    MachineState expected = Before();
    expected.active = Text(kHighPerformanceScheme);
    ExpectEverythingBackWith(expected);
}

// Under Wine GetSystemPowerStatus always says mains: on battery only the notified source counts.
// On mains the hold leaves an edit of a battery value in the scheme; on battery it writes the
// held value again, and the edit goes back at the end.
TEST_F(NotifiedHold, ThePowerSourceIsTheOneSimpowerSets) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    UserDoes({L"set", L"Balanced", L"demote-threshold", L"dc", L"55"});
    EXPECT_EQ(ValueAt(Values(kBalancedScheme), kDcDemote), 55u);
    UserDoes({L"source", L"dc"});
    ASSERT_TRUE(WaitFor(
        [&] { return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme); }, kPatienceMs))
        << "on battery the held value was not written again";
    holder->Release();
    holder->End();
    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] = With(kOwnBalanced, kDcDemote, 55);
    ExpectEverythingBackWith(expected);
}

// An edit stored without an activation tells nothing; the resume makes the holder look.
TEST_F(NotifiedHold, AResumeMakesTheHolderLook) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    UserDoes({L"set", L"--no-apply", L"Balanced", L"demote-threshold", L"ac", L"55"});
    UserDoes({L"suspend"});
    UserDoes({L"resume"});
    ASSERT_TRUE(WaitFor(
        [&] { return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme); }, kPatienceMs))
        << "the edit was not taken over at the resume";
    holder->Release();
    holder->End();
    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] = With(kOwnBalanced, kAcDemote, 55);
    ExpectEverythingBackWith(expected);
}

} // namespace
} // namespace ksidle::simmachine
