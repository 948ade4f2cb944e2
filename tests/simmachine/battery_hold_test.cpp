// Holders as separate processes on a machine that simpower puts on battery and back on mains.
// With m_holdOnBattery 0 a holder gives Balanced its own values back on battery and holds it
// again on mains, and one started on battery holds nothing until mains; without the value, or
// with 1, the turn to battery changes nothing held. The simulated library answers a pause of a
// minute between the holders' looks, so what they do they did because a notification told them;
// each holder counts the writes and activations it made.
#include "journal_fixture.h"

#include "configuration.h"
#include "standard_schemes.h"

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;

constexpr DWORD kAMinuteMs = 60000;
// Generous, and well below the pause: only a notification can have done what it waits for.
constexpr DWORD kPatienceMs = 30000;
// One hold's start or end: each value written, and the scheme activated.
constexpr unsigned kOneHoldsChanges = 2 * kAlwaysHeldSettingCount + 1;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);

void UserDoes(const std::vector<std::wstring>& args) {
    const ProgramResult result = Simpower(args);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
}

// m_holdOnBattery in the configuration key and in the policy key; none: no such value there.
struct OnBatteryCase {
    const char* name;
    std::optional<DWORD> key;
    std::optional<DWORD> policy;
};

// The machine as before, with Balanced's values `balanced` and `active` the active scheme.
MachineState BeforeWith(MachineState before, const SchemeValues& balanced,
                        const GUID& active = kBalancedScheme) {
    before.schemes[Text(kBalancedScheme)] = balanced;
    before.active = Text(active);
    return before;
}

class BatteryHold : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        sim::SetCyclePause(kAMinuteMs);
    }
    void TearDown() override {
        client->SetPowerSource(kSimMainsPower);
        UniqueRegKey policy;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                          policy.put()) == ERROR_SUCCESS)
            RegDeleteValueW(policy.get(), L"m_holdOnBattery");
        JournalTest::TearDown();
    }

    static void Put(const wchar_t* path, REGSAM view, const std::optional<DWORD>& number) {
        if (!number)
            return;
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | view,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"m_holdOnBattery", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&*number), sizeof(DWORD)),
                  ERROR_SUCCESS);
    }
    static void Configure(const OnBatteryCase& c) {
        Put(kConfigurationKey, OwnArchitecture().configurationView, c.key);
        Put(kPolicyKey, KEY_WOW64_64KEY, c.policy);
    }

    bool AwaitHeld(const GUID& scheme = kBalancedScheme) const {
        return WaitFor(
            [&] { return Values(scheme) == DefaultConfigured(scheme) && RecordOf(scheme); },
            kPatienceMs);
    }
    // Balanced has `expected`, in effect, and the journal holds no record of it.
    bool AwaitGivenBack(const SchemeValues& expected) const {
        return WaitFor(
            [&] {
                return Values(kBalancedScheme) == expected && ValuesInEffect() == expected &&
                       !RecordOf(kBalancedScheme);
            },
            kPatienceMs);
    }
};

const OnBatteryCase kNotOnBattery{"zero", 0, std::nullopt};

TEST_F(BatteryHold, NotOnBatteryTheTurnToBatteryGivesBackAndMainsHoldsAgain) {
    Configure(kNotOnBattery);
    auto holder = StartHolding(OwnArchitecture(), "holder");
    ASSERT_TRUE(AwaitHeld()) << "the holder did not hold on mains";
    // An edit of a battery value on mains is left in the scheme, and goes back with the rest.
    UserDoes({L"set", L"Balanced", L"demote-threshold", L"dc", L"55"});
    const SchemeValues edited = With(kOwnBalanced, kDcDemote, 55);

    UserDoes({L"source", L"dc"});
    ASSERT_TRUE(AwaitGivenBack(edited)) << "on battery the values did not come back";
    ExpectMachine(BeforeWith(Before(), edited));
    holder->ExpectChanges(2 * kOneHoldsChanges);

    UserDoes({L"source", L"ac"});
    ASSERT_TRUE(AwaitHeld()) << "on mains the holder did not hold again";
    EXPECT_EQ(RecordOf(kBalancedScheme)->toPutBack, Recorded(edited));
    holder->ExpectChanges(3 * kOneHoldsChanges);

    holder->Release();
    holder->End();
    ExpectMachine(BeforeWith(Before(), edited));
    ExpectJournalEmpty();
}

// Nothing is written on battery, neither at the start nor at the cycles that follow it, whatever
// scheme is active: the holder's only changes are those of the hold on mains.
TEST_F(BatteryHold, NotOnBatteryAStartOnBatteryHoldsNothingUntilMains) {
    Configure(kNotOnBattery);
    UserDoes({L"source", L"dc"});
    auto holder = Start(OwnArchitecture(), "holder");
    // The scheme is read at the creation and at the start; the third read is the first
    // cycle's, which may come before the start's answer or after it.
    holder->PauseAt(SimFn_PowerGetActiveScheme, 3);
    holder->Send("hold");
    holder->ExpectBoth("held", "paused");
    holder->ExpectChanges(0);
    EXPECT_FALSE(RecordOf(kBalancedScheme));
    // The paused cycle goes on to read the scheme switched to meanwhile, on battery still; so do
    // the cycles that its notification and the first ones wake. The hold on mains below is the
    // only one the holder makes.
    UserDoes({L"activate", L"High performance"});
    holder->Resume();

    UserDoes({L"source", L"ac"});
    ASSERT_TRUE(AwaitHeld(sim::kHighPerformanceScheme)) << "on mains the holder did not hold";
    holder->ExpectChanges(kOneHoldsChanges);
    holder->Release();
    holder->End();
    ExpectMachine(BeforeWith(Before(), kOwnBalanced, sim::kHighPerformanceScheme));
    ExpectJournalEmpty();
}

class HeldOnBattery : public BatteryHold, public testing::WithParamInterface<OnBatteryCase> {};

// On battery the held value is written again over an edit of a battery value, as it is without
// the value: the turn to battery gives nothing back.
TEST_P(HeldOnBattery, TheTurnToBatteryChangesNothingHeld) {
    Configure(GetParam());
    auto holder = StartHolding(OwnArchitecture(), "holder");
    ASSERT_TRUE(AwaitHeld());
    UserDoes({L"set", L"Balanced", L"demote-threshold", L"dc", L"55"});
    UserDoes({L"source", L"dc"});
    ASSERT_TRUE(AwaitHeld()) << "on battery the held value was not written again";
    holder->ExpectChanges(2 * kOneHoldsChanges);
    holder->Release();
    holder->End();
    ExpectMachine(BeforeWith(Before(), With(kOwnBalanced, kDcDemote, 55)));
    ExpectJournalEmpty();
}

// A policy number takes the place of the configuration key's.
INSTANTIATE_TEST_SUITE_P(Values, HeldOnBattery,
                         testing::Values(OnBatteryCase{"absent", std::nullopt, std::nullopt},
                                         OnBatteryCase{"one", 1, std::nullopt},
                                         OnBatteryCase{"policyOneOverZero", 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ksidle::simmachine
