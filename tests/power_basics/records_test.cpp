#include "idle_setting_table.h"
#include "idle_settings.h"
#include "pwr_manager_tool.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr GUID kSchemeA = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};

// Every value its own: 1, 2, ... for AC, then on for DC.
ProcessorIdleSettings Numbered(DWORD first) {
    ProcessorIdleSettings s;
    DWORD next = first;
    for (const ksidle::IdleSettingInfo& setting : ksidle::kIdleSettings)
        s.*setting.field = next++;
    return s;
}

SchemeRecord SampleRecord() {
    SchemeRecord r;
    r.schemeGuid = kSchemeA;
    r.friendlyName = "Balanced";
    r.acSettings = Numbered(1);
    r.dcSettings = Numbered(1 + ksidle::kIdleSettingCount);
    r.isActive = true;
    return r;
}

TEST(Records, DefaultsAreTheRecordDefaultsNotTheConfiguredOnes) {
    const ProcessorIdleSettings s;
    EXPECT_EQ(s.idleTimeCheck, 50000u);
    EXPECT_EQ(s.demoteThreshold, 40u);
    EXPECT_EQ(s.promoteThreshold, 40u);
    EXPECT_EQ(s.idleDisable, 0u);
    EXPECT_EQ(s.idleThresholdScaling, 0u);

    // Both operators are asserted here and below because each could be wrong while the other is
    // right.
    const SchemeRecord a, b;
    EXPECT_TRUE(IsNullGuid(a.schemeGuid));
    EXPECT_TRUE(a.friendlyName.empty());
    EXPECT_FALSE(a.isActive);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
}

TEST(Records, CopyIsEqual) {
    const SchemeRecord original = SampleRecord();
    SchemeRecord copy;
    copy = original;
    EXPECT_TRUE(copy == original);
    EXPECT_TRUE(GuidsEqual(copy.schemeGuid, kSchemeA));
}

struct Mutation {
    std::string what;
    std::function<void(SchemeRecord&)> apply;
};

// Every single-field change must make two records differ; a comparison that skips a field or
// compares a truncated value lets one of these through. Each value of each setting is changed,
// once by one and once in its high bit only.
std::vector<Mutation> Mutations() {
    std::vector<Mutation> mutations = {
        {"friendlyName", [](SchemeRecord& r) { r.friendlyName = "Balancee"; }},
        {"friendlyName length", [](SchemeRecord& r) { r.friendlyName += '\0'; }},
        {"isActive", [](SchemeRecord& r) { r.isActive = false; }},
        {"guid Data1", [](SchemeRecord& r) { r.schemeGuid.Data1 ^= 0x80000000u; }},
        {"guid Data3", [](SchemeRecord& r) { r.schemeGuid.Data3 ^= 1; }},
        {"guid last byte", [](SchemeRecord& r) { r.schemeGuid.Data4[7] ^= 1; }},
    };
    for (std::size_t s = 0; s < ksidle::kIdleSettingCount; ++s)
        for (const ksidle::PowerSource source : {ksidle::PowerSource::Ac, ksidle::PowerSource::Dc})
            for (const DWORD change : {1u, 0x80000000u}) {
                const auto setting = static_cast<ksidle::IdleSetting>(s);
                const auto settingsOf = [source](SchemeRecord& r) -> ProcessorIdleSettings& {
                    return source == ksidle::PowerSource::Ac ? r.acSettings : r.dcSettings;
                };
                mutations.push_back(
                    {ksidle::ValueLabelOf(setting, source) + " ^ " + std::to_string(change),
                     [=](SchemeRecord& r) { ksidle::FieldOf(settingsOf(r), setting) ^= change; }});
            }
    return mutations;
}

TEST(Records, AnySingleFieldChangeMakesRecordsDiffer) {
    const SchemeRecord base = SampleRecord();
    for (const Mutation& m : Mutations()) {
        SchemeRecord changed = base;
        m.apply(changed);
        EXPECT_FALSE(changed == base) << m.what;
        EXPECT_TRUE(changed != base) << m.what;
    }
}

TEST(Records, SettingsEqualityComparesEveryField) {
    const ProcessorIdleSettings base = Numbered(1);
    EXPECT_TRUE(base == ProcessorIdleSettings(base));
    for (const ksidle::IdleSettingInfo& setting : ksidle::kIdleSettings) {
        ProcessorIdleSettings changed = base;
        changed.*setting.field = 0xFFFFFFFFu;
        EXPECT_TRUE(changed != base) << setting.label;
        EXPECT_FALSE(changed == base) << setting.label;
    }
}

TEST(Records, GuidTests) {
    GUID lastByte = kSchemeA;
    lastByte.Data4[7] ^= 0x01;
    EXPECT_TRUE(GuidsEqual(kSchemeA, kSchemeA));
    EXPECT_FALSE(GuidsEqual(kSchemeA, lastByte));
    EXPECT_TRUE(IsNullGuid(GUID{}));
    EXPECT_FALSE(IsNullGuid(kSchemeA));
    // Only the last of the 16 bytes is set, so a null test that looks at Data1 alone, or stops
    // early, would fail here.
    GUID onlyLast{};
    onlyLast.Data4[7] = 1;
    EXPECT_FALSE(IsNullGuid(onlyLast));
}

struct GuidTextCase {
    GUID guid;
    const char* text;
};

// The first two bytes of Data4 form the fourth group and the other six the fifth. Small values
// need their leading zeros: 0x0B prints as 0B and 0x00A0 as 00A0.
const GuidTextCase kGuidTextCases[] = {
    {{0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}},
     "{54533251-82BE-4824-96C1-47B60B740D00}"},
    {{}, "{00000000-0000-0000-0000-000000000000}"},
    // High bits everywhere: a signed or widened Data1/Data2 would print extra digits.
    {{0x80000001, 0xFFFF, 0x8000, {0xFF, 0x80, 0x00, 0x01, 0x7F, 0xFE, 0x0A, 0xB0}},
     "{80000001-FFFF-8000-FF80-00017FFE0AB0}"},
    {{0xFFFFFFFF, 0x0001, 0x00A0, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
     "{FFFFFFFF-0001-00A0-0102-030405060708}"},
};

TEST(FormatGuid, BracedUpperCaseText) {
    for (const GuidTextCase& c : kGuidTextCases) {
        const std::string text = PwrManagerTool::FormatGuid(c.guid);
        EXPECT_EQ(text, c.text);
        // 32 hex digits, 4 hyphens and 2 braces make 38 characters, whatever the value.
        EXPECT_EQ(text.size(), 38u);
    }
}

} // namespace
