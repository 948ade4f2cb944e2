#pragma once

#include "idle_settings.h"

#include <array>
#include <cstddef>
#include <string>

// The processor power settings subgroup and its idle settings. One table serves the write
// orders, the reads, the traces, the configuration and its ranges, each of which walks it in its
// own order. Everything that counts the settings or their values counts this table; a setting
// is added here (a field of ProcessorIdleSettings, an index, a row, its place in each order) and
// the checks below refuse a table that is not whole.
namespace ksidle {

enum class PowerSource { Ac, Dc };

constexpr GUID kProcessorSettingsSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};

// Indices into kIdleSettings, in the field order of ProcessorIdleSettings.
enum IdleSetting : std::size_t {
    kIdleTimeCheck,
    kDemoteThreshold,
    kPromoteThreshold,
    kIdleDisable,
    kIdleThresholdScaling,
    kIdleStateMaximum,
    kIdleSettingCount
};

// The values the platform takes for a setting, both ends included. The manager writes what is
// configured all the same; the range is for telling the user.
struct ValueRange {
    DWORD lowest;
    DWORD highest;
};

constexpr bool InRange(const ValueRange& range, DWORD number) {
    return number >= range.lowest && number <= range.highest;
}

struct IdleSettingInfo {
    GUID id;                             // the platform's power setting identifier
    DWORD ProcessorIdleSettings::*field; // where the value lives in a record
    const char* acLabel;                 // trace labels
    const char* dcLabel;
    const char* label;          // what the programs and their users call it, after "AC " or "DC "
    const wchar_t* acValueName; // configuration value names (registry, letter for letter)
    const wchar_t* dcValueName;
    DWORD configuredDefault; // what the manager writes unless configured otherwise
    ValueRange range;
    // Held only where a number is configured for the value (its AC and DC names apart) and the
    // scheme carries the setting. Unconfigured, the value is neither read, written, traced nor
    // recorded, and never goes into a new configuration key; configuredDefault then only stands
    // for it where a number is needed.
    bool optIn = false;
};

constexpr std::array<IdleSettingInfo, kIdleSettingCount> kIdleSettings = {{
    {{0xC4581C31, 0x89AB, 0x4597, {0x8E, 0x2B, 0x9C, 0x9C, 0xAB, 0x44, 0x0E, 0x6B}},
     &ProcessorIdleSettings::idleTimeCheck,
     "AC Idle Check Time",
     "DC Idle Check Time",
     "idle time check",
     L"m_acIdelTimeCheck",
     L"m_dcIdelTimeCheck",
     50000,
     {1, MAXDWORD}},
    {{0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}},
     &ProcessorIdleSettings::demoteThreshold,
     "AC DemoteThreshold",
     "DC DemoteThreshold",
     "demote threshold",
     L"m_acDemoteThreshold",
     L"m_dcDemoteThreshold",
     99,
     {0, 100}},
    {{0x7B224883, 0xB3CC, 0x4D79, {0x81, 0x9F, 0x83, 0x74, 0x15, 0x2C, 0xBE, 0x7C}},
     &ProcessorIdleSettings::promoteThreshold,
     "AC Promote Threshold",
     "DC Promote Threshold",
     "promote threshold",
     L"m_acPromoteThreshold",
     L"m_dcPromoteThreshold",
     10,
     {0, 100}},
    {{0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}},
     &ProcessorIdleSettings::idleDisable,
     "AC Idle Disable",
     "DC Idle Disable",
     "idle disable",
     L"m_acIdleDisable",
     L"m_dcIdleDisable",
     1,
     {0, 1}},
    {{0x6C2993B0, 0x8F48, 0x481F, {0xBC, 0xC6, 0x00, 0xDD, 0x27, 0x42, 0xAA, 0x06}},
     &ProcessorIdleSettings::idleThresholdScaling,
     "AC Idle Threshold Scaling",
     "DC Idle Threshold Scaling",
     "idle threshold scaling",
     L"m_acIdleThresholdScaling",
     L"m_dcIdleThresholdScaling",
     0,
     {0, 1}},
    // The deepest idle state the processor may enter: with idle disable 0, a low number keeps
    // the shallow state and forbids the deep ones. Windows does not document how it numbers the
    // states for it; the range is what ksidle accepts. Opt-in: the hold leaves it alone unless
    // configured, and its configured default is never written.
    {{0x9943E905, 0x9A30, 0x4EC1, {0x9B, 0x99, 0x44, 0xDD, 0x3B, 0x76, 0xF7, 0xA2}},
     &ProcessorIdleSettings::idleStateMaximum,
     "AC Idle State Maximum",
     "DC Idle State Maximum",
     "idle state maximum",
     L"m_acIdleStateMaximum",
     L"m_dcIdleStateMaximum",
     15,
     {0, 15},
     true},
}};

using SettingOrder = std::array<IdleSetting, kIdleSettingCount>;

// ApplySettings writes all AC values in this order, then all DC values.
constexpr SettingOrder kApplyOrder = {kIdleTimeCheck,    kDemoteThreshold, kIdleThresholdScaling,
                                      kPromoteThreshold, kIdleDisable,     kIdleStateMaximum};

// RestoreSettings, the snapshot's reads and change traces, and the value trace: setting by
// setting, AC before DC.
constexpr SettingOrder kSchemeOrder = {kIdleTimeCheck, kDemoteThreshold,  kIdleThresholdScaling,
                                       kIdleDisable,   kPromoteThreshold, kIdleStateMaximum};

// The configuration key's values, AC then DC for each.
constexpr SettingOrder kConfigurationOrder = {kDemoteThreshold, kIdleThresholdScaling,
                                              kIdleDisable,     kPromoteThreshold,
                                              kIdleTimeCheck,   kIdleStateMaximum};

inline DWORD& FieldOf(ProcessorIdleSettings& settings, IdleSetting s) {
    return settings.*kIdleSettings[s].field;
}
inline DWORD FieldOf(const ProcessorIdleSettings& settings, IdleSetting s) {
    return settings.*kIdleSettings[s].field;
}
inline const char* LabelOf(IdleSetting s, PowerSource source) {
    return source == PowerSource::Ac ? kIdleSettings[s].acLabel : kIdleSettings[s].dcLabel;
}
// "AC demote threshold": the one name of a value wherever a program shows it to a user.
inline std::string ValueLabelOf(IdleSetting s, PowerSource source) {
    return std::string(source == PowerSource::Ac ? "AC " : "DC ") + kIdleSettings[s].label;
}

constexpr ValueMask ValueBit(PowerSource source, IdleSetting setting) {
    return static_cast<ValueMask>(
        1u << (source == PowerSource::Ac ? setting : setting + kIdleSettingCount));
}

// Every value of a scheme, AC and DC.
constexpr ValueMask kEveryValue = static_cast<ValueMask>((1u << (2 * kIdleSettingCount)) - 1);

// The values of the opt-in settings, which a hold holds only where configured and carried.
constexpr ValueMask OptInValues() {
    unsigned mask = 0;
    for (std::size_t s = 0; s < kIdleSettingCount; ++s)
        if (kIdleSettings[s].optIn)
            mask |= static_cast<unsigned>(ValueBit(PowerSource::Ac, static_cast<IdleSetting>(s))) |
                    static_cast<unsigned>(ValueBit(PowerSource::Dc, static_cast<IdleSetting>(s)));
    return static_cast<ValueMask>(mask);
}
constexpr ValueMask kOptInValues = OptInValues();

// The settings every hold holds, configured or not: the rows that are not opt-in.
constexpr std::size_t AlwaysHeldSettingCount() {
    std::size_t count = 0;
    for (const IdleSettingInfo& row : kIdleSettings)
        count += row.optIn ? 0 : 1;
    return count;
}
constexpr std::size_t kAlwaysHeldSettingCount = AlwaysHeldSettingCount();

// What every hold holds, configured or not.
constexpr ValueMask kAlwaysHeld = static_cast<ValueMask>(kEveryValue & ~kOptInValues);

// The values that a hold holds in record's scheme: every value that is not opt-in, and the
// opt-in ones it was configured for that the scheme carries.
constexpr ValueMask HeldValues(const SchemeRecord& record) {
    return static_cast<ValueMask>(kAlwaysHeld | (record.heldOptIn & kOptInValues));
}
constexpr ValueMask NotHeldValues(const SchemeRecord& record) {
    return static_cast<ValueMask>(kEveryValue & ~HeldValues(record));
}

constexpr bool Holds(ValueMask held, PowerSource source, IdleSetting setting) {
    return (held & ValueBit(source, setting)) != 0;
}

// The values written when the configuration does not say otherwise.
constexpr ProcessorIdleSettings ConfiguredDefaults() {
    ProcessorIdleSettings settings;
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        settings.*kIdleSettings[i].field = kIdleSettings[i].configuredDefault;
    return settings;
}

namespace table_checks {

constexpr bool IsNullId(const GUID& id) {
    bool null = id.Data1 == 0 && id.Data2 == 0 && id.Data3 == 0;
    for (const unsigned char byte : id.Data4)
        null = null && byte == 0;
    return null;
}

// Every row names a setting and a field, and no field twice; with the size below, every field of
// ProcessorIdleSettings has exactly one row.
constexpr bool RowsWhole() {
    for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
        const IdleSettingInfo& row = kIdleSettings[i];
        if (row.field == nullptr || row.acLabel == nullptr || row.dcLabel == nullptr ||
            row.label == nullptr || row.acValueName == nullptr || row.dcValueName == nullptr)
            return false;
        if (IsNullId(row.id))
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kIdleSettings[j].field == row.field)
                return false;
    }
    return true;
}

// Each order names every setting once (a short list would fill up with the first setting).
constexpr bool NamesEachOnce(const SettingOrder& order) {
    for (std::size_t s = 0; s < kIdleSettingCount; ++s) {
        std::size_t seen = 0;
        for (const IdleSetting named : order)
            seen += named == s ? 1 : 0;
        if (seen != 1)
            return false;
    }
    return true;
}

} // namespace table_checks

static_assert(table_checks::RowsWhole(), "a row of kIdleSettings is missing or repeats a field");
static_assert(sizeof(ProcessorIdleSettings) == kIdleSettingCount * sizeof(DWORD),
              "every field of ProcessorIdleSettings needs its row in kIdleSettings");
static_assert(table_checks::NamesEachOnce(kApplyOrder) &&
                  table_checks::NamesEachOnce(kSchemeOrder) &&
                  table_checks::NamesEachOnce(kConfigurationOrder),
              "an order does not name every setting exactly once");
static_assert(2 * kIdleSettingCount <= 8 * sizeof(ValueMask),
              "ValueMask has no bit for every value");

} // namespace ksidle
