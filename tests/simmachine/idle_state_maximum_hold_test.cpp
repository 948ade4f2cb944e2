// Holders as separate processes with the cap configured: idle disable 0 and the idle state
// maximum 0, for mains and battery. Each holder counts the writes and activations it made. The
// cap is held while a holder holds and every scheme's values are back after the last one, also
// when the holder was killed and ksidle-hold --recover gave its record back; a scheme that does
// not carry the setting is held without it, the setting never written there.
#include "journal_fixture.h"

#include "hold_options.h"
#include "standard_schemes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;
using sim::kHighPerformanceScheme;

constexpr ValueMask kCapValues = static_cast<ValueMask>(
    ValueBit(PowerSource::Ac, kIdleStateMaximum) | ValueBit(PowerSource::Dc, kIdleStateMaximum));
// The values the configuration names: idle disable and the idle state maximum, AC and DC.
constexpr ValueMask kConfigured = static_cast<ValueMask>(
    kCapValues | ValueBit(PowerSource::Ac, kIdleDisable) | ValueBit(PowerSource::Dc, kIdleDisable));
// The writes of one start or end that holds the cap, and the activation.
constexpr unsigned kOneCappedHoldsChanges = 2 * (kAlwaysHeldSettingCount + 1) + 1;
constexpr std::size_t kVersionAt = 4; // of a record's bytes

// What a capped hold leaves in a standard scheme: the defaults but for idle disable and the cap;
// a value that the scheme does not carry stays so.
SchemeValues Capped(const GUID& scheme, const SchemeValues& now) {
    SchemeValues values = DefaultConfigured(scheme);
    for (ProcessorIdleSettings* side : {&values.ac, &values.dc}) {
        FieldOf(*side, kIdleDisable) = 0;
        FieldOf(*side, kIdleStateMaximum) = 0;
    }
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if (ValueAt(now, i) == kNotCarried)
            ValueAt(values, i) = kNotCarried;
    return values;
}

void UserDoes(const std::vector<std::wstring>& args) {
    const ProgramResult result = Simpower(args);
    ASSERT_EQ(result.exitCode, 0u) << result.err;
}

class CappedHold : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        if (HasFatalFailure())
            return;
        Configure(OwnArchitecture().configurationView, SchemeValues{}, kConfigured);
    }

    bool AwaitCapped(const GUID& scheme) const {
        return WaitFor([&] {
            const SchemeValues now = Values(scheme);
            return now == Capped(scheme, now) && ValuesInEffect() == now;
        });
    }

    // The version of the journal's record of the scheme; 0 when there is none.
    DWORD RecordVersion(const GUID& scheme) const {
        std::vector<BYTE> bytes(4096);
        DWORD size = static_cast<DWORD>(bytes.size());
        const std::string name = Text(scheme);
        if (RegGetValueW(HKEY_CURRENT_USER, JournalKeyPath().c_str(),
                         std::wstring(name.begin(), name.end()).c_str(), RRF_RT_REG_BINARY, nullptr,
                         bytes.data(), &size) != ERROR_SUCCESS ||
            size < kVersionAt + sizeof(DWORD))
            return 0;
        DWORD version = 0;
        std::memcpy(&version, bytes.data() + kVersionAt, sizeof version);
        return version;
    }
};

TEST_F(CappedHold, IsHeldWhileAHolderHoldsAndEverySchemeIsBackAfterIt) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    ASSERT_TRUE(AwaitCapped(kBalancedScheme)) << "Balanced is not held capped";
    holder->ExpectChanges(kOneCappedHoldsChanges);
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->held, kAlwaysHeld | kCapValues);
    EXPECT_EQ(ValueAt(record->toPutBack, ValueIndexOf(kIdleStateMaximum, PowerSource::Dc)),
              sim::kStandardBalanced.dc[kIdleStateMaximum]);
    EXPECT_EQ(RecordVersion(kBalancedScheme), 3u) << "version 2 has no place for the cap";

    // The scheme switched to is held capped; the one left has its own values back.
    UserDoes({L"activate", L"High performance"});
    ASSERT_TRUE(AwaitCapped(kHighPerformanceScheme)) << "High performance is not held capped";
    EXPECT_EQ(Values(kBalancedScheme), Before().schemes.at(Text(kBalancedScheme)));
    UserDoes({L"activate", L"Balanced"});
    ASSERT_TRUE(AwaitCapped(kBalancedScheme));
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// Balanced's read of the setting fails: the rest of the hold goes on there, and the holder never
// tries to write the cap into it; High performance, which carries it, is held capped.
TEST_F(CappedHold, ASchemeThatDoesNotCarryTheSettingIsHeldWithoutIt) {
    UserDoes({L"drop", L"Balanced", L"idle-state-maximum"});
    Remember();
    auto holder = StartHolding(OwnArchitecture(), "holder");
    ASSERT_TRUE(AwaitCapped(kBalancedScheme)) << "the rest of Balanced is not held";
    holder->ExpectChanges(kOneCappedHoldsChanges - 2);
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->held, kAlwaysHeld);

    UserDoes({L"activate", L"High performance"});
    ASSERT_TRUE(AwaitCapped(kHighPerformanceScheme));
    UserDoes({L"activate", L"Balanced"});
    ASSERT_TRUE(AwaitCapped(kBalancedScheme));
    // Each switch gives the scheme left its values back (its writes) and takes the other over
    // (its writes and the activation): never a write of the cap into Balanced.
    constexpr unsigned kBalancedWrites = 2 * kAlwaysHeldSettingCount;
    constexpr unsigned kCappedWrites = kBalancedWrites + 2;
    holder->ExpectChanges((kBalancedWrites + 1) + kBalancedWrites + (kCappedWrites + 1) +
                          kCappedWrites + (kBalancedWrites + 1));
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// Killed while holding, the holder leaves the cap held and its record, which ksidle-hold
// --recover gives back, the cap with the rest.
TEST_F(CappedHold, AKilledHoldersRecordIsGivenBackByARecoveryCapIncluded) {
    auto killed = StartHolding(OwnArchitecture(), "killed");
    ASSERT_TRUE(AwaitCapped(kBalancedScheme));
    killed->Kill();
    const SchemeValues left = Values(kBalancedScheme);
    EXPECT_EQ(left, Capped(kBalancedScheme, left)) << "as the killed holder left it";
    ASSERT_TRUE(RecordOf(kBalancedScheme));
    const std::string own = std::to_string(sim::kStandardBalanced.ac[kIdleStateMaximum]);
    // --status lists the cap among the record's values.
    const ProgramResult status = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--status"});
    EXPECT_EQ(status.exitCode, static_cast<DWORD>(hold::kExitRecoveryDue)) << status.out;
    char row[128];
    std::snprintf(row, sizeof row, "  %-28s %10s %10s %11s  %s\n", "AC idle state maximum", "0",
                  "0", own.c_str(), "left held by a holder that is gone");
    EXPECT_NE(status.out.find(row), std::string::npos) << row << status.out;

    const ProgramResult recovery = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--recover"});
    EXPECT_EQ(recovery.exitCode, 0u) << recovery.out << recovery.err;
    EXPECT_NE(recovery.out.find("AC idle state maximum: 0 -> " + own + ", given back"),
              std::string::npos)
        << recovery.out;
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

} // namespace
} // namespace ksidle::simmachine
