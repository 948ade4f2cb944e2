#pragma once

#include "sim_control.h"

#include <windows.h>

#include <array>
#include <cstddef>

// The settings this library knows: the processor settings subgroup and its idle settings, in the
// field order of ProcessorIdleSettings. Kept here rather than taken from the power manager so
// that the library stands on its own as the platform's stand-in; a program that indexes both by
// one number checks that they agree (NamesTheseSettings).
namespace ksidle::sim {

constexpr GUID kProcessorSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};

constexpr std::array<GUID, kSimSettingCount> kIdleSettingIds = {{
    {0xC4581C31, 0x89AB, 0x4597, {0x8E, 0x2B, 0x9C, 0x9C, 0xAB, 0x44, 0x0E, 0x6B}}, // time check
    {0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}}, // demote
    {0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}}, // promote
    {0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}}, // disable
    {0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}}, // scaling
    {0x9943E905, 0x9A30, 0x4EC1, {0x9B, 0x99, 0x44, 0xDD, 0x3B, 0x76, 0xF7, 0xA2}}, // state max
}};

constexpr bool SameGuid(const GUID& a, const GUID& b) {
    bool same = a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
    for (std::size_t i = 0; i < sizeof a.Data4; ++i)
        same = same && a.Data4[i] == b.Data4[i];
    return same;
}

// A list shorter than kSimSettingCount would end in null GUIDs.
constexpr bool NoNullSetting() {
    for (const GUID& id : kIdleSettingIds)
        if (SameGuid(id, GUID{}))
            return false;
    return true;
}
static_assert(NoNullSetting(), "kIdleSettingIds lists fewer settings than kSimSettingCount");

// Whether `table`, whose rows each have an `id`, names exactly this library's settings in this
// order.
template <typename Table> constexpr bool NamesTheseSettings(const Table& table) {
    if (std::size(table) != kIdleSettingIds.size())
        return false;
    for (std::size_t i = 0; i < kIdleSettingIds.size(); ++i)
        if (!SameGuid(table[i].id, kIdleSettingIds[i]))
            return false;
    return true;
}

// The values of one power source in the order of kIdleSettingIds, listed in full: a list that
// leaves a setting out does not compile.
template <std::size_t N>
constexpr std::array<DWORD, kSimSettingCount> AllValues(const DWORD (&values)[N]) {
    static_assert(N == static_cast<std::size_t>(kSimSettingCount), "one value for every setting");
    std::array<DWORD, kSimSettingCount> all{};
    for (std::size_t i = 0; i < N; ++i)
        all[i] = values[i];
    return all;
}

constexpr int kNoSetting = -1;

// Index of `setting` in kIdleSettingIds, or kNoSetting.
inline int IdleSettingIndex(const GUID& setting) {
    for (int i = 0; i < static_cast<int>(kIdleSettingIds.size()); ++i) {
        if (IsEqualGUID(setting, kIdleSettingIds[i]))
            return i;
    }
    return kNoSetting;
}

// Index of a setting addressed the way the platform's value functions address it: the
// processor subgroup and one of its idle settings. Anything else is unknown here.
inline int IdleSettingIndex(const GUID* subgroup, const GUID& setting) {
    if (subgroup == nullptr || !IsEqualGUID(*subgroup, kProcessorSubgroup))
        return kNoSetting;
    return IdleSettingIndex(setting);
}

} // namespace ksidle::sim
