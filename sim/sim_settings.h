#pragma once

#include <windows.h>

#include <array>

// The settings this library knows: the processor settings subgroup and its five idle settings,
// in the field order of ProcessorIdleSettings. Kept here rather than taken from the power
// manager so that the library stands on its own as the platform's stand-in.
namespace ksidle::sim {

constexpr GUID kProcessorSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};

constexpr std::array<GUID, 5> kIdleSettingIds = {{
    {0xC4581C31, 0x89AB, 0x4597, {0x8E, 0x2B, 0x9C, 0x9C, 0xAB, 0x44, 0x0E, 0x6B}}, // time check
    {0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}}, // demote
    {0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}}, // promote
    {0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}}, // disable
    {0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}}, // scaling
}};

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
