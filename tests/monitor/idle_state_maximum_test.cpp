// The idle state maximum, the opt-in setting: held only where a number is configured for it,
// each power source on its own, in every scheme that carries it, and given back like the
// others; a scheme that does not carry it is held without it. Seen through the calls that reach
// the simulated library, the schemes' values and the journal's record.
#include "monitor_fixture.h"

#include "configuration.h"
#include "hold_journal.h"
#include "unique_resource.h"

#include <algorithm>
#include <optional>

namespace ksidle::monitor_test {
namespace {

using Strings = std::vector<std::string>;

const GUID& kCap = SettingId(kIdleStateMaximum);
constexpr ValueMask kAcCap = ValueBit(PowerSource::Ac, kIdleStateMaximum);
constexpr ValueMask kDcCap = ValueBit(PowerSource::Dc, kIdleStateMaximum);

bool IsWrite(const SimCall& call) {
    return call.function == SimFn_PowerWriteACValueIndex ||
           call.function == SimFn_PowerWriteDCValueIndex;
}

// The calls that name the idle state maximum.
std::vector<SimCall> CapCalls(const std::vector<SimCall>& log) {
    std::vector<SimCall> calls;
    for (const SimCall& call : log)
        if (call.hasSetting && IsEqualGUID(call.setting, kCap))
            calls.push_back(call);
    return calls;
}

// The writes of the log, each as "A AC idle disable 0".
Strings Writes(const std::vector<SimCall>& log) {
    Strings writes;
    for (const SimCall& call : log) {
        if (!IsWrite(call))
            continue;
        const PowerSource source =
            call.function == SimFn_PowerWriteACValueIndex ? PowerSource::Ac : PowerSource::Dc;
        for (std::size_t i = 0; i < kIdleSettingCount; ++i)
            if (IsEqualGUID(call.setting, SettingId(static_cast<IdleSetting>(i))))
                writes.push_back(Letter(call) + " " +
                                 ValueLabelOf(static_cast<IdleSetting>(i), source) + " " +
                                 std::to_string(call.value));
    }
    return writes;
}

std::size_t CountOf(const Strings& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class IdleStateMaximum : public ManagerTest {
protected:
    void TearDown() override {
        ManagerTest::TearDown();
        if (const auto journal = JournalSession::Begin())
            for (const GUID* scheme : {&kSchemeA, &kSchemeB})
                journal->Remove(*scheme);
    }

    // The cap that leaves the shallow idle state alone, with idle disable 0, for the power
    // sources given a number; the other values at their defaults.
    void Configure(std::optional<DWORD> ac, std::optional<DWORD> dc) {
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        const auto put = [&](const wchar_t* name, DWORD value) {
            ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value),
                      ERROR_SUCCESS);
        };
        put(L"m_acIdleDisable", 0);
        put(L"m_dcIdleDisable", 0);
        if (ac)
            put(L"m_acIdleStateMaximum", *ac);
        if (dc)
            put(L"m_dcIdleStateMaximum", *dc);
    }

    DWORD Cap(const GUID& scheme, bool ac) const { return client.Value(scheme, kCap, ac); }

    std::optional<HoldRecord> RecordOf(const GUID& scheme) const {
        const auto journal = JournalSession::Begin();
        return journal ? journal->Read(scheme) : std::nullopt;
    }
};

// Unconfigured, a whole hold (a start, an edit taken over, a switch, the stop) makes not one
// call about it, and every scheme keeps its own.
TEST_F(IdleStateMaximum, UnconfiguredItIsNeitherReadWrittenNorChecked) {
    client.ClearLog();
    WholeHold();
    EXPECT_GT(client.Log().size(), 0u);
    for (const SimCall& call : CapCalls(client.Log()))
        ADD_FAILURE() << sim::Describe(call);
    for (const GUID* scheme : {&kSchemeA, &kSchemeB, &kSchemeC})
        for (const bool ac : {true, false})
            EXPECT_EQ(Cap(*scheme, ac), test::OwnValues(*scheme, ac)[kIdleStateMaximum]);
}

// Configured for both sources: read from every scheme, written after idle disable, recorded
// in a version 3 record, left alone by a quiet cycle, and given back with the rest.
TEST_F(IdleStateMaximum, ConfiguredItIsHeldAndGivenBackWithTheOthers) {
    Configure(0, 0);
    client.ClearLog();
    PwrManagerTool& m = Make();
    // Each of the three schemes, AC and DC; never before it has been asked for.
    EXPECT_EQ(CapCalls(client.Log()).size(), 3u * 2u);
    for (const SimCall& call : CapCalls(client.Log()))
        EXPECT_FALSE(IsWrite(call)) << sim::Describe(call);
    Forget();
    m.StartMonitor(nullptr, nullptr);
    const Strings writes = Writes(client.Log());
    ASSERT_EQ(writes.size(), 2 * (kAlwaysHeldSettingCount + 1));
    EXPECT_EQ(writes[kAlwaysHeldSettingCount - 1], "A AC idle disable 0");
    EXPECT_EQ(writes[kAlwaysHeldSettingCount], "A AC idle state maximum 0");
    EXPECT_EQ(writes.back(), "A DC idle state maximum 0");
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    EXPECT_EQ(client.ValueInEffect(kCap, true), 0u);
    EXPECT_EQ(Applied().heldOptIn, kAcCap | kDcCap);
    EXPECT_EQ(FieldOf(Applied().acSettings, kIdleStateMaximum), kAcA[kIdleStateMaximum]);

    const std::optional<HoldRecord> record = RecordOf(kSchemeA);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->held, kAlwaysHeld | kAcCap | kDcCap);
    EXPECT_EQ(FieldOf(record->toPutBack.dc, kIdleStateMaximum), kDcA[kIdleStateMaximum]);

    Forget();
    m.CheckForChanges();
    EXPECT_EQ(DecisionTraces(),
              (Strings{"Timer Change Begin", "Same High Low Level", "Timer Change End"}));
    EXPECT_TRUE(LoggedMutations().empty());

    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
    EXPECT_EQ(CountOf(Writes(client.Log()), "A DC idle state maximum 4"), 1u) << "put back";
    EXPECT_FALSE(RecordOf(kSchemeA));
}

// Each value name counts on its own: the AC one alone holds the AC value alone.
TEST_F(IdleStateMaximum, TheAcNameAloneHoldsTheAcValueAlone) {
    Configure(2, std::nullopt);
    PwrManagerTool& m = Make();
    Forget();
    m.StartMonitor(nullptr, nullptr);
    EXPECT_EQ(Cap(kSchemeA, true), 2u);
    EXPECT_EQ(Cap(kSchemeA, false), kDcA[kIdleStateMaximum]);
    for (const SimCall& call : CapCalls(client.Log()))
        EXPECT_TRUE(call.function == SimFn_PowerReadACValueIndex ||
                    call.function == SimFn_PowerWriteACValueIndex)
            << sim::Describe(call);
    EXPECT_EQ(Applied().heldOptIn, kAcCap);
    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
}

// A scheme whose read of it fails does not carry it: the rest is held there and the cap never
// written; the scheme switched to, which carries it, holds it; both get their own values back.
TEST_F(IdleStateMaximum, ASchemeThatDoesNotCarryItIsHeldWithoutIt) {
    Configure(0, 0);
    ASSERT_TRUE(client.DropSetting(kSchemeA, kCap));
    PwrManagerTool& m = Make();
    Forget();
    m.StartMonitor(nullptr, nullptr);
    EXPECT_EQ(Writes(client.Log()).size(), 2 * kAlwaysHeldSettingCount);
    for (const SimCall& call : CapCalls(client.Log()))
        EXPECT_FALSE(IsWrite(call)) << sim::Describe(call);
    EXPECT_EQ(client.Value(kSchemeA, SettingId(kDemoteThreshold), true),
              kConfigured.demoteThreshold);
    EXPECT_EQ(Applied().heldOptIn, 0);
    const std::optional<HoldRecord> record = RecordOf(kSchemeA);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->held, kAlwaysHeld);

    Forget();
    m.CheckForChanges();
    EXPECT_TRUE(LoggedMutations().empty()) << "held as far as it carries the settings";

    ASSERT_TRUE(client.SetActive(kSchemeB));
    m.CheckForChanges();
    const Strings writes = Writes(client.Log());
    EXPECT_EQ(CountOf(writes, "B AC idle state maximum 0"), 1u);
    EXPECT_EQ(CountOf(writes, "B DC idle state maximum 0"), 1u);
    EXPECT_EQ(Cap(kSchemeB, true), 0u);
    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeB, true), Settings(kAcB));
    EXPECT_EQ(SchemeValues(kSchemeB, false), Settings(kDcB));
    for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
        const auto setting = static_cast<IdleSetting>(i);
        if (!test::HeldAlways(setting))
            continue;
        EXPECT_EQ(client.Value(kSchemeA, SettingId(setting), true), kAcA[i]) << i;
        EXPECT_EQ(client.Value(kSchemeA, SettingId(setting), false), kDcA[i]) << i;
    }
    for (const SimCall& call : CapCalls(client.Log()))
        EXPECT_FALSE(IsWrite(call) && IsEqualGUID(call.scheme, kSchemeA)) << sim::Describe(call);
}

// Set during the hold, it is the value to put back, and the configured one is written again.
TEST_F(IdleStateMaximum, AnEditOfItDuringTheHoldIsPutBack) {
    Configure(0, 0);
    PwrManagerTool& m = Make();
    m.StartMonitor(nullptr, nullptr);
    m.CheckForChanges();
    ASSERT_TRUE(client.SetValue(kSchemeA, kCap, true, 7));
    Forget();
    m.CheckForChanges();
    EXPECT_EQ(LoggedMutations(), (Strings{"write A", "activate A"}));
    EXPECT_EQ(Cap(kSchemeA, true), 0u);
    m.StopMonitor();
    EXPECT_EQ(Cap(kSchemeA, true), 7u);
    EXPECT_EQ(Cap(kSchemeA, false), kDcA[kIdleStateMaximum]);
}

// A Windows policy that fixes it is asked about only once it is configured, and then the value
// is not written, as any value a policy overrides.
TEST_F(IdleStateMaximum, APolicyThatFixesItIsAskedAboutOnlyWhenItIsConfigured) {
    ASSERT_TRUE(client.SetPolicy(kCap, true, 1));
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "configured" : "not configured");
        if (configured)
            Configure(0, 0);
        PwrManagerTool& m = Make();
        Forget();
        const DWORD checks = client.AccessChecks();
        m.StartMonitor(nullptr, nullptr);
        EXPECT_EQ(client.AccessChecks() - checks,
                  2 * (kAlwaysHeldSettingCount + (configured ? 1 : 0)));
        const Strings writes = Writes(client.Log());
        EXPECT_EQ(CountOf(writes, "A AC idle state maximum 0"), 0u);
        EXPECT_EQ(CountOf(writes, "A DC idle state maximum 0"), configured ? 1u : 0u);
        m.StopMonitor();
        EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
        EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
        manager.reset();
    }
}

} // namespace
} // namespace ksidle::monitor_test
