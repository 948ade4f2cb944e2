#pragma once

#include "idle_setting_table.h"
#include "idle_settings.h"
#include "power_policy_api.h"

#include <cstddef>

// The idle values of one scheme (the AC and the DC value of each setting of the settings table),
// read and written one at a time through the power-policy library, for the journal's work
// outside a snapshot.
namespace ksidle {

// The values of one scheme.
struct SchemeValues {
    ProcessorIdleSettings ac;
    ProcessorIdleSettings dc;
};

bool operator==(const SchemeValues& a, const SchemeValues& b);
bool operator!=(const SchemeValues& a, const SchemeValues& b);

constexpr std::size_t kSchemeValueCount = 2 * kIdleSettingCount;

// Every one of them, as a mask.
constexpr ValueMask kAllValues = static_cast<ValueMask>((1u << kSchemeValueCount) - 1);

// Value i of the scheme: the fields of ac in field order, then those of dc.
DWORD& ValueAt(SchemeValues& values, std::size_t i);
DWORD ValueAt(const SchemeValues& values, std::size_t i);

// Which setting and power source value i is, and back.
constexpr IdleSetting SettingOfValue(std::size_t i) {
    return static_cast<IdleSetting>(i % kIdleSettingCount);
}
constexpr PowerSource SourceOfValue(std::size_t i) {
    return i < kIdleSettingCount ? PowerSource::Ac : PowerSource::Dc;
}
constexpr std::size_t ValueIndexOf(IdleSetting setting, PowerSource source) {
    return source == PowerSource::Ac ? setting : setting + kIdleSettingCount;
}

bool SchemeExists(const PowerPolicyApi& api, const GUID& scheme);

// Reads value i of the scheme; false when the library refused.
bool ReadSchemeValue(const PowerPolicyApi& api, const GUID& scheme, std::size_t i, DWORD& value);
bool WriteSchemeValue(const PowerPolicyApi& api, const GUID& scheme, std::size_t i, DWORD value);

// The platform puts what is written into the active scheme into effect only when that scheme is
// activated: after writes into scheme, activates it again when it is the active one. Never
// changes which scheme is active; a scheme that is not active is left as it is.
void PutIntoEffectIfActive(const PowerPolicyApi& api, const GUID& scheme);

} // namespace ksidle
