/*
 * Checks the value behaviour of the settings and scheme records, and the GUID helpers that go with
 * them: defaults, copying, equality and text form. A filled sample record is the common base; each
 * change is applied to a fresh copy of it, so a reported difference can come from that one change
 * only. The tests share constants and no mutable state, so their order does not matter.
 */
#include "idle_settings.h"
#include "pwr_manager_tool.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr GUID kSchemeA = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};

// No field keeps its default and the ten settings values all differ, so a copy that drops a field
// or takes it from the wrong power source cannot still compare equal by luck.
SchemeRecord SampleRecord() {
    SchemeRecord r;
    r.schemeGuid = kSchemeA;
    r.friendlyName = "Balanced";
    r.acSettings = {1, 2, 3, 4, 5};
    r.dcSettings = {6, 7, 8, 9, 10};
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

// One edit made in place on a record, with the label that is printed when the comparison misses
// it. The edits include a name that differs only by an appended '\0', which a comparison of C
// strings would take for equal.
struct Mutation {
    const char* what;
    std::function<void(SchemeRecord&)> apply;
};

// Every single-field change must make two records differ; a comparison that skips a field or
// compares a truncated value lets one of these through.
const Mutation kMutations[] = {
    {"friendlyName", [](SchemeRecord& r) { r.friendlyName = "Balancee"; }},
    {"friendlyName length", [](SchemeRecord& r) { r.friendlyName += '\0'; }},
    {"isActive", [](SchemeRecord& r) { r.isActive = false; }},
    {"guid Data1", [](SchemeRecord& r) { r.schemeGuid.Data1 ^= 0x80000000u; }},
    {"guid Data3", [](SchemeRecord& r) { r.schemeGuid.Data3 ^= 1; }},
    {"guid last byte", [](SchemeRecord& r) { r.schemeGuid.Data4[7] ^= 1; }},
    {"ac idleTimeCheck", [](SchemeRecord& r) { r.acSettings.idleTimeCheck++; }},
    {"ac demoteThreshold", [](SchemeRecord& r) { r.acSettings.demoteThreshold++; }},
    {"ac promoteThreshold", [](SchemeRecord& r) { r.acSettings.promoteThreshold++; }},
    {"ac idleDisable", [](SchemeRecord& r) { r.acSettings.idleDisable++; }},
    {"ac idleThresholdScaling", [](SchemeRecord& r) { r.acSettings.idleThresholdScaling++; }},
    {"dc idleTimeCheck", [](SchemeRecord& r) { r.dcSettings.idleTimeCheck++; }},
    {"dc demoteThreshold", [](SchemeRecord& r) { r.dcSettings.demoteThreshold++; }},
    {"dc promoteThreshold", [](SchemeRecord& r) { r.dcSettings.promoteThreshold++; }},
    {"dc idleDisable", [](SchemeRecord& r) { r.dcSettings.idleDisable++; }},
    {"dc idleThresholdScaling", [](SchemeRecord& r) { r.dcSettings.idleThresholdScaling++; }},
    {"dc high bit only", [](SchemeRecord& r) { r.dcSettings.idleDisable ^= 0x80000000u; }},
};

TEST(Records, AnySingleFieldChangeMakesRecordsDiffer) {
    const SchemeRecord base = SampleRecord();
    for (const Mutation& m : kMutations) {
        SchemeRecord changed = base;
        m.apply(changed);
        EXPECT_FALSE(changed == base) << m.what;
        EXPECT_TRUE(changed != base) << m.what;
    }
}

TEST(Records, SettingsEqualityComparesEveryField) {
    const ProcessorIdleSettings base{1, 2, 3, 4, 5};
    // The temporary is a separate object, so equality has to come from the values and not from the
    // address.
    EXPECT_TRUE(base == ProcessorIdleSettings(base));
    // Pointers to members let one body visit the five fields. 0xFFFFFFFF differs from each base
    // value, 1 to 5.
    for (DWORD ProcessorIdleSettings::*field :
         {&ProcessorIdleSettings::idleTimeCheck, &ProcessorIdleSettings::demoteThreshold,
          &ProcessorIdleSettings::promoteThreshold, &ProcessorIdleSettings::idleDisable,
          &ProcessorIdleSettings::idleThresholdScaling}) {
        ProcessorIdleSettings changed = base;
        changed.*field = 0xFFFFFFFFu;
        EXPECT_TRUE(changed != base);
        EXPECT_FALSE(changed == base);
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
