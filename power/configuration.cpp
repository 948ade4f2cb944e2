#include "configuration.h"

#include "pwr_manager_tool.h"
#include "seams.h"
#include "unique_resource.h"

namespace ksidle {
namespace {

DWORD& FieldFor(ConfigurationReading& reading, const ConfiguredValue& value) {
    return FieldOf(value.source == PowerSource::Ac ? reading.ac : reading.dc, value.setting);
}

// Every mode value at its default.
HoldMode DefaultHoldMode(KeyFinding key, LSTATUS keyStatus) {
    HoldMode mode{};
    const bool unreadable = key == KeyFinding::Unreadable;
    for (std::size_t i = 0; i < kHoldModeSettingCount; ++i) {
        HoldModeValue& value = mode[i];
        value.setting = static_cast<HoldModeSetting>(i);
        value.finding = unreadable ? ValueFinding::KeyUnreadable : ValueFinding::Missing;
        value.held = kHoldModeSettings[i].defaultValue;
        value.status = unreadable ? keyStatus : ERROR_SUCCESS;
    }
    return mode;
}

// Every value at its default, in the key's order: AC then DC for each setting.
ConfigurationReading DefaultReading(KeyFinding key, LSTATUS keyStatus) {
    ConfigurationReading reading;
    reading.key = key;
    reading.keyStatus = keyStatus;
    reading.ac = ConfiguredDefaults();
    reading.dc = ConfiguredDefaults();
    reading.mode = DefaultHoldMode(key, keyStatus);
    const bool unreadable = key == KeyFinding::Unreadable;
    std::size_t i = 0;
    for (const IdleSetting setting : kConfigurationOrder)
        for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            ConfiguredValue& value = reading.values[i++];
            value.setting = setting;
            value.source = source;
            value.finding = unreadable ? ValueFinding::KeyUnreadable : ValueFinding::Missing;
            value.held = kIdleSettings[setting].configuredDefault;
            value.status = unreadable ? keyStatus : ERROR_SUCCESS;
        }
    return reading;
}

// Reads one value into a buffer of four bytes. What the buffer holds after a failed or short
// read says nothing, so only a four-byte REG_DWORD replaces the default. Value is a
// ConfiguredValue, a HoldModeValue or a PolicyValue; data receives the number read.
template <typename Value> void ReadValue(HKEY key, const wchar_t* name, Value& value, DWORD& data) {
    DWORD type = REG_NONE;
    DWORD size = kConfiguredValueSize;
    DWORD read = 0;
    const LSTATUS status =
        Seams().regQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == kConfiguredValueSize) {
        value.finding = ValueFinding::Used;
        data = read;
    } else if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        // A longer value reports its type and its whole size all the same.
        value.finding = ValueFinding::WrongKind;
        value.storedType = type;
        value.storedSize = size;
    } else if (status != ERROR_FILE_NOT_FOUND) {
        value.finding = ValueFinding::Unreadable;
        value.status = status;
    }
}

void ReadHoldModeValues(HKEY key, HoldMode& mode) {
    for (HoldModeValue& value : mode) {
        const HoldModeSettingInfo& info = kHoldModeSettings[value.setting];
        ReadValue(key, info.valueName, value, value.stored);
        if (value.finding == ValueFinding::Used && InRange(info.range, value.stored)) {
            value.held = value.stored;
            value.origin = ValueOrigin::ConfigurationKey;
        }
    }
}

bool IsSettingName(const std::wstring& name) {
    // The registry matches value names without regard to case.
    const auto same = [&name](const wchar_t* own) {
        return CompareStringOrdinal(name.c_str(), -1, own, -1, TRUE) == CSTR_EQUAL;
    };
    for (const IdleSettingInfo& info : kIdleSettings)
        if (same(info.acValueName) || same(info.dcValueName))
            return true;
    for (const HoldModeSettingInfo& info : kHoldModeSettings)
        if (same(info.valueName))
            return true;
    return false;
}

// The key opened for reading, and what the open says of it. Refused access above all: a key
// that may not be read may still hold an administrator's values, and is never taken for a
// missing one.
struct OpenedKey {
    UniqueRegKey key;
    KeyFinding finding = KeyFinding::Missing;
    LSTATUS status = ERROR_SUCCESS;
};

OpenedKey OpenForReading(const wchar_t* path, REGSAM access) {
    OpenedKey opened;
    opened.status = Seams().regOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, access, opened.key.put());
    opened.finding = opened.status == ERROR_SUCCESS          ? KeyFinding::Read
                     : opened.status == ERROR_FILE_NOT_FOUND ? KeyFinding::Missing
                                                             : KeyFinding::Unreadable;
    return opened;
}

OpenedKey OpenConfigurationKey() {
    return OpenForReading(kConfigurationKey, KEY_READ);
}
OpenedKey OpenPolicyKey() {
    return OpenForReading(kPolicyKey, kPolicyKeyAccess);
}

// Reads the policy's number for one value into value.policy; a number that counts replaces what
// the configuration key gave. Value is a ConfiguredValue or a HoldModeValue.
template <typename Value>
void ReadPolicyValue(const OpenedKey& policy, const wchar_t* name, const ValueRange* range,
                     Value& value) {
    PolicyValue& found = value.policy;
    if (policy.finding == KeyFinding::Unreadable) {
        found.finding = ValueFinding::KeyUnreadable;
        found.status = policy.status;
        return;
    }
    if (policy.finding != KeyFinding::Read)
        return;
    ReadValue(policy.key.get(), name, found, found.stored);
    if (found.finding == ValueFinding::Used &&
        (range == nullptr || InRange(*range, found.stored))) {
        value.held = found.stored;
        value.origin = ValueOrigin::Policy;
    }
}

void ReadPolicyHoldMode(const OpenedKey& policy, HoldMode& mode) {
    for (HoldModeValue& value : mode) {
        const HoldModeSettingInfo& info = kHoldModeSettings[value.setting];
        ReadPolicyValue(policy, info.valueName, &info.range, value);
    }
}

std::vector<std::wstring> OtherNamesIn(const OpenedKey& opened) {
    std::vector<std::wstring> names;
    if (opened.finding != KeyFinding::Read)
        return names;
    const HKEY key = opened.key.get();
    constexpr DWORD kLongestName = 16383; // the registry's limit for a value name
    std::wstring name(kLongestName + 1, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD length = kLongestName + 1;
        if (RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::wstring found(name.data(), length);
        if (!IsSettingName(found))
            names.push_back(std::move(found));
    }
    return names;
}

// Creates the key and fills it with the defaults, but only when this call made it: a key that
// appeared meanwhile is somebody else's. What a policy sets stays out of it.
void CreateConfiguration(const ConfigurationReading& reading) {
    UniqueRegKey key;
    DWORD disposition = 0;
    if (Seams().regCreateKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                               &disposition) != ERROR_SUCCESS ||
        disposition != REG_CREATED_NEW_KEY)
        return;
    for (const ConfiguredValue& value : reading.values) {
        // An opt-in setting is the administrator's to configure: its absence is what keeps it
        // unheld.
        if (kIdleSettings[value.setting].optIn)
            continue;
        const DWORD number = kIdleSettings[value.setting].configuredDefault;
        Seams().regSetValueEx(key.get(), ValueName(value), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number), kConfiguredValueSize);
    }
}

} // namespace

const wchar_t* ValueName(const ConfiguredValue& value) {
    const IdleSettingInfo& info = kIdleSettings[value.setting];
    return value.source == PowerSource::Ac ? info.acValueName : info.dcValueName;
}

ConfigurationReading ReadConfiguration(ReadScope scope) {
    ConfigurationReading reading;
    {
        const OpenedKey opened = OpenConfigurationKey();
        reading = DefaultReading(opened.finding, opened.status);
        if (opened.finding == KeyFinding::Read) {
            for (ConfiguredValue& value : reading.values) {
                ReadValue(opened.key.get(), ValueName(value), value, value.stored);
                if (value.finding == ValueFinding::Used) {
                    value.held = value.stored;
                    value.origin = ValueOrigin::ConfigurationKey;
                }
            }
            if (scope == ReadScope::SettingsAndHoldMode)
                ReadHoldModeValues(opened.key.get(), reading.mode);
        }
    }
    const OpenedKey policy = OpenPolicyKey();
    reading.policyKey = policy.finding;
    reading.policyKeyStatus = policy.status;
    for (ConfiguredValue& value : reading.values) {
        ReadPolicyValue(policy, ValueName(value), nullptr, value);
        FieldFor(reading, value) = value.held;
        if (kIdleSettings[value.setting].optIn && value.origin != ValueOrigin::Default)
            reading.optInConfigured = static_cast<ValueMask>(reading.optInConfigured |
                                                             ValueBit(value.source, value.setting));
    }
    if (scope == ReadScope::SettingsAndHoldMode)
        ReadPolicyHoldMode(policy, reading.mode);
    return reading;
}

HoldMode ReadHoldMode() {
    HoldMode mode;
    {
        const OpenedKey opened = OpenConfigurationKey();
        mode = DefaultHoldMode(opened.finding, opened.status);
        if (opened.finding == KeyFinding::Read)
            ReadHoldModeValues(opened.key.get(), mode);
    }
    ReadPolicyHoldMode(OpenPolicyKey(), mode);
    return mode;
}

std::vector<std::wstring> OtherValueNames() {
    return OtherNamesIn(OpenConfigurationKey());
}

std::vector<std::wstring> OtherPolicyValueNames() {
    return OtherNamesIn(OpenPolicyKey());
}

RegistryView ConfigurationView() {
    if constexpr (sizeof(void*) == 8)
        return RegistryView::Bits64;
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
        return RegistryView::Bits32;
    return RegistryView::Only;
}

bool ConfiguredValue::HeldOutOfRange() const {
    return origin != ValueOrigin::Default && !InRange(kIdleSettings[setting].range, held);
}

bool ConfiguredValue::NotHeld() const {
    return kIdleSettings[setting].optIn && origin == ValueOrigin::Default;
}

bool HoldModeValue::OutOfRange() const {
    return finding == ValueFinding::Used && !InRange(kHoldModeSettings[setting].range, stored);
}

bool HoldModeValue::PolicyOutOfRange() const {
    return policy.finding == ValueFinding::Used &&
           !InRange(kHoldModeSettings[setting].range, policy.stored);
}

} // namespace ksidle

ksidle::ConfigurationReading PwrManagerTool::LoadConfiguration() {
    ksidle::ConfigurationReading reading = ksidle::ReadConfiguration(ksidle::ReadScope::Settings);
    m_configuredAc = reading.ac;
    m_configuredDc = reading.dc;
    m_optInConfigured = reading.optInConfigured;
    // Only a key that is not there receives the defaults; one that exists is the
    // administrator's, readable or not.
    if (reading.key == ksidle::KeyFinding::Missing)
        ksidle::CreateConfiguration(reading);
    return reading;
}
