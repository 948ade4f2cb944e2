#pragma once

#include "idle_setting_table.h"
#include "idle_settings.h"

#include <array>
#include <string>
#include <vector>

// The configuration key of the power manager and the policy key above it, both under
// HKEY_LOCAL_MACHINE, and what a reading of them found: the manager holds what the reading says,
// and ksidle-hold tells the user why.
namespace ksidle {

constexpr wchar_t kConfigurationKey[] = L"Software\\Ambrel\\IDLE_Monitor";

// An administrator's policy: each of its values takes the place of the configuration key's.
// Read in the 64-bit view by both architectures, so that one policy serves both; never written
// and never created.
constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Ambrel\\IDLE_Monitor";
constexpr REGSAM kPolicyKeyAccess = KEY_READ | KEY_WOW64_64KEY;

// The registry view in which this process reads the configuration key: a 32-bit process on
// 64-bit Windows reads the 32-bit one.
enum class RegistryView {
    Only,   // 32-bit Windows: there is one
    Bits64, // a 64-bit process
    Bits32, // a 32-bit process on 64-bit Windows
};

RegistryView ConfigurationView();

// Where the number a hold takes for a value comes from.
enum class ValueOrigin {
    Default,          // neither key has a number for it that counts
    ConfigurationKey, // the configuration key, in ConfigurationView()
    Policy,           // the policy key
};

// Only a REG_DWORD of this many bytes is a configured number.
constexpr DWORD kConfiguredValueSize = sizeof(DWORD);

enum class KeyFinding {
    Read,       // opened for reading: each value says what it held
    Missing,    // not there: every value is its default, and the manager creates the key
    Unreadable, // there, or perhaps there, but not to be read: defaults, and the key is left alone
};

enum class ValueFinding {
    Used,          // a REG_DWORD of four bytes: its number is held
    Missing,       // not in the key, or no key: the default is held
    WrongKind,     // another type, or a REG_DWORD of another size: the default is held
    Unreadable,    // the read failed otherwise: the default is held
    KeyUnreadable, // the key could not be opened for reading: the default is held
};

// What the policy key has for one value. A number of another type or size does not count, nor
// one out of range for a value that takes none outside it: the configuration key's value, or the
// default, is held instead.
struct PolicyValue {
    ValueFinding finding = ValueFinding::Missing;
    DWORD stored = 0;               // Used: its number
    DWORD storedType = REG_NONE;    // WrongKind: the type the key has for it
    DWORD storedSize = 0;           // WrongKind: its size in bytes
    LSTATUS status = ERROR_SUCCESS; // Unreadable: the read's error; KeyUnreadable: the open's
};

// One value of the configuration key (`finding` and what follows it), of the policy key, and
// what the hold takes for it.
struct ConfiguredValue {
    IdleSetting setting = kIdleTimeCheck;
    PowerSource source = PowerSource::Ac;
    ValueFinding finding = ValueFinding::Missing;
    DWORD held = 0;                 // the number held: the policy's, the key's or the default
    DWORD storedType = REG_NONE;    // WrongKind: the type the key has for it
    DWORD storedSize = 0;           // WrongKind: its size in bytes
    LSTATUS status = ERROR_SUCCESS; // Unreadable: the read's error; KeyUnreadable: the open's
    ValueOrigin origin = ValueOrigin::Default; // where `held` comes from
    DWORD stored = 0;                          // Used: the configuration key's number
    PolicyValue policy;

    // The number held came from one of the keys and lies outside the setting's range: it is
    // written as configured all the same.
    bool HeldOutOfRange() const;
    // An opt-in value without a number in either key: not held at all.
    bool NotHeld() const;
};

constexpr std::size_t kConfiguredValueCount = 2 * kIdleSettingCount;

// The key's values that choose when the process holds, beside the idle settings. Read with them,
// never written into a new key (which holds the idle values alone); a number out of range is no
// number: the configuration key's takes the default, the policy's does not count.
enum HoldModeSetting : std::size_t {
    kHoldWhileRunning,
    kReleaseDelayMs,
    kHoldOnBattery,
    kHoldModeSettingCount
};

struct HoldModeSettingInfo {
    const wchar_t* valueName; // letter for letter
    DWORD defaultValue;
    ValueRange range;
};

constexpr std::array<HoldModeSettingInfo, kHoldModeSettingCount> kHoldModeSettings = {{
    // 0: hold from the first plug-in's creation to the last release; 1: only while one runs.
    {L"m_holdWhileRunning", 0, {0, 1}},
    // With 1: how long the hold outlives the last running plug-in.
    {L"m_releaseDelayMs", 5000, {0, 600000}},
    // 1: hold on battery as on mains; 0: hold nothing while the machine runs on battery.
    {L"m_holdOnBattery", 1, {0, 1}},
}};

// One of those values and what the process takes for it.
struct HoldModeValue {
    HoldModeSetting setting = kHoldWhileRunning;
    ValueFinding finding = ValueFinding::Missing;
    DWORD held = 0;   // the number taken: the policy's or the key's in range, or the default
    DWORD stored = 0; // Used: the number in the key, in range or not
    DWORD storedType = REG_NONE;    // WrongKind: the type the key has for it
    DWORD storedSize = 0;           // WrongKind: its size in bytes
    LSTATUS status = ERROR_SUCCESS; // Unreadable: the read's error; KeyUnreadable: the open's
    ValueOrigin origin = ValueOrigin::Default; // where `held` comes from
    PolicyValue policy;

    // The configuration key's number, or the policy's, lies outside the range.
    bool OutOfRange() const;
    bool PolicyOutOfRange() const;
};

using HoldMode = std::array<HoldModeValue, kHoldModeSettingCount>;

struct ConfigurationReading {
    KeyFinding key = KeyFinding::Missing;
    LSTATUS keyStatus = ERROR_SUCCESS; // Unreadable: the open's error
    // In the key's order: AC then DC for each setting of kConfigurationOrder.
    std::array<ConfiguredValue, kConfiguredValueCount> values{};
    ProcessorIdleSettings ac; // what the hold takes, field by field
    ProcessorIdleSettings dc;
    // The opt-in values that a number was configured for (ValueBit): the only opt-in values held.
    ValueMask optInConfigured = 0;
    HoldMode mode{};                         // in the order of kHoldModeSettings
    RegistryView view = ConfigurationView(); // where the configuration key was read
    KeyFinding policyKey = KeyFinding::Missing;
    LSTATUS policyKeyStatus = ERROR_SUCCESS; // Unreadable: the open's error
};

// The value's name in the key, letter for letter.
const wchar_t* ValueName(const ConfiguredValue& value);

// What a reading reads: the manager needs the idle values alone, ksidle-hold all of the key.
enum class ReadScope { Settings, SettingsAndHoldMode };

// Opens the configuration key, then the policy key, for reading and reads the idle values of each,
// and the hold's mode unless told not to; writes nothing, whatever it finds. Values not read stay
// at their defaults.
ConfigurationReading ReadConfiguration(ReadScope scope = ReadScope::SettingsAndHoldMode);

// Only the values of kHoldModeSettings, for a process's first plug-in: reads both keys, writes
// nothing.
HoldMode ReadHoldMode();

// The names of the key's values that feed no setting, misspellings included, in the key's own
// order; none when the key cannot be read. The manager never asks: it reads only its own idle
// values.
std::vector<std::wstring> OtherValueNames();
// The same of the policy key.
std::vector<std::wstring> OtherPolicyValueNames();

} // namespace ksidle
