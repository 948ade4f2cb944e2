#include "entry_points.h"
#include "idle_setting_table.h"
#include "manager_probe.h"
#include "seams.h"
#include "setting_values.h"
#include "sim_client.h"
#include "test_schemes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ksidle::sim::SimClient;
using ksidle::test::kSchemeA;
using ksidle::test::kSchemeB;
using ksidle::test::LoadTestSchemes;

// The platform's identifiers, written out here so that a wrong table entry shows.
constexpr GUID kSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
constexpr GUID kIdleTimeCheck = {
    0xC4581C31, 0x89AB, 0x4597, {0x8E, 0x2B, 0x9C, 0x9C, 0xAB, 0x44, 0x0E, 0x6B}};
constexpr GUID kDemoteThreshold = {
    0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}};
constexpr GUID kPromoteThreshold = {
    0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}};
constexpr GUID kIdleDisable = {
    0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}};
constexpr GUID kIdleThresholdScaling = {
    0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}};
constexpr GUID kIdleStateMaximum = {
    0x9943E905, 0x9A30, 0x4EC1, {0x9B, 0x99, 0x44, 0xDD, 0x3B, 0x76, 0xF7, 0xA2}};

// first, first + 1, ... in the settings table's order.
constexpr ProcessorIdleSettings Numbered(DWORD first) {
    ProcessorIdleSettings s;
    for (std::size_t i = 0; i < ksidle::kIdleSettingCount; ++i)
        s.*ksidle::kIdleSettings[i].field = first + static_cast<DWORD>(i);
    return s;
}

// Distinct values everywhere, so that a value written to the wrong setting or source shows:
// 101, 102, ... for AC, 201, ... for DC.
constexpr ProcessorIdleSettings kConfiguredAc = Numbered(101);
constexpr ProcessorIdleSettings kConfiguredDc = Numbered(201);

// The writes of a record that holds no opt-in value.
constexpr std::size_t kWriteCount = 2 * ksidle::kAlwaysHeldSettingCount;

struct Write {
    int function;
    GUID setting;
    DWORD value;
};

constexpr int kAc = SimFn_PowerWriteACValueIndex;
constexpr int kDc = SimFn_PowerWriteDCValueIndex;

bool IsListed(const GUID& setting, const std::vector<Write>& writes) {
    for (const Write& write : writes)
        if (GuidsEqual(write.setting, setting))
            return true;
    return false;
}

// The log must hold `writeCount` writes into `scheme` (one of every value held), then, when
// asked, the activation; of those writes, the ones of the settings that `writes` names must be
// exactly these, in this order. A setting added to the table has its place among them tested on
// its own.
void ExpectCalls(const std::vector<SimCall>& log, const GUID& scheme,
                 const std::vector<Write>& writes, bool activates,
                 std::size_t writeCount = kWriteCount) {
    ASSERT_EQ(log.size(), writeCount + (activates ? 1 : 0));
    std::vector<SimCall> named;
    for (std::size_t i = 0; i < writeCount; ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1) + ": " + ksidle::sim::Describe(log[i]));
        EXPECT_TRUE(log[i].function == kAc || log[i].function == kDc);
        EXPECT_EQ(log[i].rootKey, nullptr);
        EXPECT_TRUE(log[i].hasScheme && GuidsEqual(log[i].scheme, scheme));
        EXPECT_TRUE(log[i].hasSubgroup && GuidsEqual(log[i].subgroup, kSubgroup));
        if (log[i].hasSetting && IsListed(log[i].setting, writes))
            named.push_back(log[i]);
    }
    ASSERT_EQ(named.size(), writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE("write " + std::to_string(i + 1) + ": " + ksidle::sim::Describe(named[i]));
        EXPECT_EQ(named[i].function, writes[i].function);
        EXPECT_TRUE(GuidsEqual(named[i].setting, writes[i].setting));
        EXPECT_EQ(named[i].value, writes[i].value);
    }
    if (activates) {
        const SimCall& last = log.back();
        EXPECT_EQ(last.function, SimFn_PowerSetActiveScheme) << ksidle::sim::Describe(last);
        EXPECT_EQ(last.rootKey, nullptr);
        EXPECT_TRUE(last.hasScheme && GuidsEqual(last.scheme, scheme));
    }
}

// A manager bound to the simulated library with schemes A and B, B active, and distinct
// configured values.
class BoundManager : public ::testing::Test {
protected:
    void SetUp() override {
        LoadTestSchemes(m_sim, 2);
        ASSERT_TRUE(m_sim.SetActive(kSchemeB));
        m_manager.emplace();
        PwrManagerToolProbe::ConfiguredAc(*m_manager) = kConfiguredAc;
        PwrManagerToolProbe::ConfiguredDc(*m_manager) = kConfiguredDc;
        m_sim.ClearLog();
    }

    static SchemeRecord Record(const GUID& guid) {
        SchemeRecord r;
        r.schemeGuid = guid;
        r.friendlyName = "Scheme";
        r.acSettings = Numbered(11);
        r.dcSettings = Numbered(21);
        r.isActive = true;
        return r;
    }

    ksidle::test::RegistryOverride m_hklm;
    SimClient m_sim;
    std::optional<PwrManagerTool> m_manager;
};

TEST_F(BoundManager, BindsAllTenFromTheLoadedLibrary) {
    ASSERT_EQ(PwrManagerToolProbe::Library(*m_manager), m_sim.module());
    const auto entries = ksidle::test::EntryPoints(PwrManagerToolProbe::Api(*m_manager));
    const auto names = ksidle::test::EntryPointNames();
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i],
                  reinterpret_cast<const void*>(GetProcAddress(m_sim.module(), names[i])))
            << names[i];
}

// Beside the ten, each optional one under its own name; unbinding clears them with the ten.
TEST_F(BoundManager, BindsTheOptionalOnesBesideTheTen) {
    const auto entries =
        ksidle::test::OptionalEntryPoints(PwrManagerToolProbe::OptionalApi(*m_manager));
    const auto& names = ksidle::test::kOptionalEntryPointNames;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_NE(entries[i], nullptr) << names[i];
        EXPECT_EQ(entries[i],
                  reinterpret_cast<const void*>(GetProcAddress(m_sim.module(), names[i])))
            << names[i];
    }
    PwrManagerToolProbe::Unbind(*m_manager);
    for (const void* entry :
         ksidle::test::OptionalEntryPoints(PwrManagerToolProbe::OptionalApi(*m_manager)))
        EXPECT_EQ(entry, nullptr);
}

std::wstring g_variantPath;
HMODULE WINAPI LoadVariant(LPCWSTR, HANDLE, DWORD) {
    return LoadLibraryW(g_variantPath.c_str());
}

// Unlike one of the ten, a missing optional one leaves only itself unbound.
TEST(OptionalEntryPoints, OneMissingLeavesOnlyItselfUnbound) {
    const ksidle::test::RegistryOverride hklm;
    const auto& names = ksidle::test::kOptionalEntryPointNames;
    for (std::size_t missing = 0; missing < names.size(); ++missing) {
        const std::string name = names[missing];
        g_variantPath = ksidle::sim::SimVariantPath(std::wstring(name.begin(), name.end()));
        const SimClient variant(g_variantPath);
        LoadTestSchemes(variant, 1);
        ksidle::Seams().loadLibraryEx = &LoadVariant;
        const PwrManagerTool manager;
        ksidle::ResetSeams();
        ASSERT_EQ(PwrManagerToolProbe::Library(manager), variant.module()) << name;
        const auto entries =
            ksidle::test::OptionalEntryPoints(PwrManagerToolProbe::OptionalApi(manager));
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i] == nullptr, i == missing) << name << ": " << names[i];
    }
}

// The table holds nothing but the ten pointers, in binding order.
TEST(PowerPolicyTable, HoldsTheTenInBindingOrder) {
    constexpr std::size_t kPointerSize = sizeof(void (*)());
    EXPECT_EQ(sizeof(PowerPolicyApi), ksidle::test::kEntryPointCount * kPointerSize);
    for (std::size_t i = 0; i < ksidle::test::kEntryPointCount; ++i)
        EXPECT_EQ(ksidle::test::kEntryPoints[i].offset(), i * kPointerSize)
            << ksidle::test::kEntryPoints[i].name;
}

TEST(Unbind, ReleasesTheManagersReference) {
    const ksidle::test::RegistryOverride hklm;
    std::optional<SimClient> sim(std::in_place);
    PwrManagerTool manager;
    ASSERT_NE(PwrManagerToolProbe::Library(manager), nullptr);
    PwrManagerToolProbe::Unbind(manager);
    EXPECT_EQ(PwrManagerToolProbe::Library(manager), nullptr);
    for (const void* entry : ksidle::test::EntryPoints(PwrManagerToolProbe::Api(manager)))
        EXPECT_EQ(entry, nullptr);
    PwrManagerToolProbe::Unbind(manager); // a second time is harmless
    sim.reset();
    EXPECT_EQ(GetModuleHandleW(ksidle::sim::SimDllPath().c_str()), nullptr);
}

TEST_F(BoundManager, ApplyWritesAllAcThenAllDcAndRecordsThem) {
    for (const bool makeActive : {false, true}) {
        SCOPED_TRACE(makeActive ? "makeActive" : "not makeActive");
        ASSERT_TRUE(m_sim.SetActive(kSchemeB));
        m_sim.ClearLog();
        SchemeRecord record = Record(kSchemeA);
        m_manager->ApplySettings(record, makeActive);

        ExpectCalls(m_sim.Log(), kSchemeA,
                    {{kAc, kIdleTimeCheck, 101},
                     {kAc, kDemoteThreshold, 102},
                     {kAc, kIdleThresholdScaling, 105},
                     {kAc, kPromoteThreshold, 103},
                     {kAc, kIdleDisable, 104},
                     {kDc, kIdleTimeCheck, 201},
                     {kDc, kDemoteThreshold, 202},
                     {kDc, kIdleThresholdScaling, 205},
                     {kDc, kPromoteThreshold, 203},
                     {kDc, kIdleDisable, 204}},
                    makeActive);
        EXPECT_TRUE(GuidsEqual(m_sim.Active(), makeActive ? kSchemeA : kSchemeB));

        // The opt-in values, not held, keep what the record had.
        SchemeRecord expected = Record(kSchemeA);
        expected.acSettings = ksidle::test::HeldOver(expected.acSettings, kConfiguredAc);
        expected.dcSettings = ksidle::test::HeldOver(expected.dcSettings, kConfiguredDc);
        EXPECT_EQ(record, expected);
        EXPECT_EQ(m_sim.Value(kSchemeA, kIdleThresholdScaling, false), 205u);
    }
}

TEST_F(BoundManager, ApplyKeepsWritingAfterAFailedWrite) {
    m_sim.Fail(SimFn_PowerWriteACValueIndex, 2, ERROR_ACCESS_DENIED);
    m_sim.Fail(SimFn_PowerSetActiveScheme, 0, ERROR_ACCESS_DENIED);
    SchemeRecord record = Record(kSchemeA);
    m_manager->ApplySettings(record, true);
    const std::vector<SimCall> log = m_sim.Log();
    ASSERT_EQ(log.size(), kWriteCount + 1);
    EXPECT_EQ(log[1].result, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(log[kWriteCount].function, SimFn_PowerSetActiveScheme);
    EXPECT_EQ(record.acSettings,
              ksidle::test::HeldOver(Record(kSchemeA).acSettings, kConfiguredAc));
    EXPECT_EQ(record.dcSettings,
              ksidle::test::HeldOver(Record(kSchemeA).dcSettings, kConfiguredDc));
}

TEST_F(BoundManager, RestoreWritesSettingBySettingAcBeforeDc) {
    for (const bool makeActive : {false, true}) {
        SCOPED_TRACE(makeActive ? "makeActive" : "not makeActive");
        ASSERT_TRUE(m_sim.SetActive(kSchemeB));
        m_sim.ClearLog();
        ksidle::test::TraceRecorder traces;
        const SchemeRecord record = Record(kSchemeA);
        m_manager->RestoreSettings(record, makeActive);

        ExpectCalls(m_sim.Log(), kSchemeA,
                    {{kAc, kIdleTimeCheck, 11},
                     {kDc, kIdleTimeCheck, 21},
                     {kAc, kDemoteThreshold, 12},
                     {kDc, kDemoteThreshold, 22},
                     {kAc, kIdleThresholdScaling, 15},
                     {kDc, kIdleThresholdScaling, 25},
                     {kAc, kIdleDisable, 14},
                     {kDc, kIdleDisable, 24},
                     {kAc, kPromoteThreshold, 13},
                     {kDc, kPromoteThreshold, 23}},
                    makeActive);
        EXPECT_TRUE(GuidsEqual(m_sim.Active(), makeActive ? kSchemeA : kSchemeB));
        EXPECT_EQ(m_sim.Value(kSchemeA, kPromoteThreshold, false), 23u);
        EXPECT_TRUE(traces.Texts().empty());
    }
}

// An opt-in value is written only where the record holds it, each power source on its own: among
// the configured values after idle disable, among those put back after the promote threshold.
TEST_F(BoundManager, AnOptInValueIsWrittenWhereHeldInItsPlaceInEachOrder) {
    using ksidle::PowerSource;
    const ValueMask ac = ksidle::ValueBit(PowerSource::Ac, ksidle::kIdleStateMaximum);
    const ValueMask dc = ksidle::ValueBit(PowerSource::Dc, ksidle::kIdleStateMaximum);
    const struct Case {
        const char* what;
        ValueMask heldOptIn;
        std::vector<Write> applied;  // of the time check, idle disable and the opt-in setting
        std::vector<Write> restored; // of the promote threshold and the opt-in setting
    } cases[] = {
        {"AC and DC",
         static_cast<ValueMask>(ac | dc),
         {{kAc, kIdleTimeCheck, 101},
          {kAc, kIdleDisable, 104},
          {kAc, kIdleStateMaximum, 106},
          {kDc, kIdleTimeCheck, 201},
          {kDc, kIdleDisable, 204},
          {kDc, kIdleStateMaximum, 206}},
         {{kAc, kPromoteThreshold, 13},
          {kDc, kPromoteThreshold, 23},
          {kAc, kIdleStateMaximum, 16},
          {kDc, kIdleStateMaximum, 26}}},
        {"AC alone",
         ac,
         {{kAc, kIdleTimeCheck, 101},
          {kAc, kIdleDisable, 104},
          {kAc, kIdleStateMaximum, 106},
          {kDc, kIdleTimeCheck, 201},
          {kDc, kIdleDisable, 204}},
         {{kAc, kPromoteThreshold, 13},
          {kDc, kPromoteThreshold, 23},
          {kAc, kIdleStateMaximum, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t writes =
            kWriteCount + ((c.heldOptIn & ac) != 0 ? 1 : 0) + ((c.heldOptIn & dc) != 0 ? 1 : 0);
        SchemeRecord record = Record(kSchemeA);
        record.heldOptIn = c.heldOptIn;
        m_sim.ClearLog();
        m_manager->ApplySettings(record, false);
        ExpectCalls(m_sim.Log(), kSchemeA, c.applied, false, writes);
        EXPECT_EQ(record.acSettings, kConfiguredAc);
        EXPECT_EQ(record.dcSettings,
                  (c.heldOptIn & dc) != 0
                      ? kConfiguredDc
                      : ksidle::test::HeldOver(Record(kSchemeA).dcSettings, kConfiguredDc));

        m_sim.ClearLog();
        SchemeRecord own = Record(kSchemeA);
        own.heldOptIn = c.heldOptIn;
        m_manager->RestoreSettings(own, false);
        ExpectCalls(m_sim.Log(), kSchemeA, c.restored, false, writes);
        const std::vector<SimCall> log = m_sim.Log();
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(GuidsEqual(log.back().setting, kIdleStateMaximum)) << "put back last";
    }
}

TEST_F(BoundManager, NullGuidRecordMakesNoCall) {
    ksidle::test::TraceRecorder traces;
    SchemeRecord record = Record(GUID{});
    const SchemeRecord before = record;
    m_manager->ApplySettings(record, true);
    EXPECT_EQ(record, before);
    EXPECT_TRUE(traces.Texts().empty());

    m_manager->RestoreSettings(record, true);
    EXPECT_EQ(traces.Texts(), std::vector<std::string>{"****** No New Schema Restore *******"});
    EXPECT_TRUE(m_sim.Log().empty());
}

} // namespace
