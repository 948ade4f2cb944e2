#pragma once

#include "scheme_store.h"
#include "sim_settings.h"

#include <array>

// The three schemes every installation of the platform comes with, under their real
// identifiers and names, with typical processor-idle values. High performance checks idle
// more often and demotes less readily; Power saver goes deeper sooner, on battery most. None caps
// the idle states (idle state maximum 15).
namespace ksidle::sim {

struct StandardScheme {
    GUID id;
    const wchar_t* name;
    SettingValues ac; // in the order of kIdleSettingIds
    SettingValues dc;
};

constexpr GUID kBalancedScheme = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
constexpr GUID kHighPerformanceScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
constexpr GUID kPowerSaverScheme = {
    0xA1841308, 0x3541, 0x4FAB, {0xBC, 0x81, 0xF7, 0x15, 0x56, 0xF2, 0x0B, 0x4A}};

// In the platform's enumeration order; Balanced is the active one on a fresh machine.
constexpr std::array<StandardScheme, 3> kStandardSchemes = {{
    {kBalancedScheme, L"Balanced", AllValues({50000, 40, 60, 0, 1, 15}),
     AllValues({50000, 30, 50, 0, 1, 15})},
    {kHighPerformanceScheme, L"High performance", AllValues({20000, 60, 80, 0, 1, 15}),
     AllValues({50000, 40, 60, 0, 1, 15})},
    {kPowerSaverScheme, L"Power saver", AllValues({50000, 30, 50, 0, 1, 15}),
     AllValues({100000, 20, 40, 0, 1, 15})},
}};

// Inline: a reference at namespace scope would otherwise be defined once per file that includes
// this.
inline constexpr const StandardScheme& kStandardBalanced = kStandardSchemes[0];

} // namespace ksidle::sim
