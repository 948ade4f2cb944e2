#include "configuration.h"

#include "pwr_manager_tool.h"
#include "seams.h"
#include "unique_resource.h"

namespace ksidle {
namespace {

DWORD& FieldFor(ConfigurationReading& reading, const ConfiguredValue& value) {
    return FieldOf(value.source == PowerSource::Ac ? reading.ac : reading.dc, value.setting);
}

// Every value at its default, in the key's order: AC then DC for each setting.
ConfigurationReading DefaultReading(KeyFinding key, LSTATUS keyStatus) {
    ConfigurationReading reading;
    reading.key = key;
    reading.keyStatus = keyStatus;
    reading.ac = ConfiguredDefaults();
    reading.dc = ConfiguredDefaults();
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
// read says nothing, so only a four-byte REG_DWORD replaces the default.
void ReadValue(HKEY key, ConfiguredValue& value) {
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = kConfiguredValueSize;
    const LSTATUS status = Seams().regQueryValueEx(key, ValueName(value), nullptr, &type,
                                                   reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == kConfiguredValueSize) {
        value.finding = ValueFinding::Used;
        value.held = data;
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

bool IsSettingName(const std::wstring& name) {
    for (const IdleSettingInfo& info : kIdleSettings)
        for (const wchar_t* own : {info.acValueName, info.dcValueName})
            // The registry matches value names without regard to case.
            if (CompareStringOrdinal(name.c_str(), -1, own, -1, TRUE) == CSTR_EQUAL)
                return true;
    return false;
}

// Creates the key and fills it with what the reading holds (the defaults), but only when this
// call made it: a key that appeared meanwhile is somebody else's.
void CreateConfiguration(const ConfigurationReading& reading) {
    UniqueRegKey key;
    DWORD disposition = 0;
    if (Seams().regCreateKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                               &disposition) != ERROR_SUCCESS ||
        disposition != REG_CREATED_NEW_KEY)
        return;
    for (const ConfiguredValue& value : reading.values)
        Seams().regSetValueEx(key.get(), ValueName(value), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value.held), kConfiguredValueSize);
}

} // namespace

const wchar_t* ValueName(const ConfiguredValue& value) {
    const IdleSettingInfo& info = kIdleSettings[value.setting];
    return value.source == PowerSource::Ac ? info.acValueName : info.dcValueName;
}

ConfigurationReading ReadConfiguration() {
    UniqueRegKey key;
    const LSTATUS opened =
        Seams().regOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_READ, key.put());
    if (opened == ERROR_FILE_NOT_FOUND)
        return DefaultReading(KeyFinding::Missing, opened);
    // Refused access above all: a key that may not be read may still hold an administrator's
    // values, and is never taken for a missing one.
    if (opened != ERROR_SUCCESS)
        return DefaultReading(KeyFinding::Unreadable, opened);
    ConfigurationReading reading = DefaultReading(KeyFinding::Read, opened);
    for (ConfiguredValue& value : reading.values) {
        ReadValue(key.get(), value);
        FieldFor(reading, value) = value.held;
    }
    return reading;
}

std::vector<std::wstring> OtherValueNames() {
    std::vector<std::wstring> names;
    UniqueRegKey key;
    if (Seams().regOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return names;
    constexpr DWORD kLongestName = 16383; // the registry's limit for a value name
    std::wstring name(kLongestName + 1, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD length = kLongestName + 1;
        if (RegEnumValueW(key.get(), i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::wstring found(name.data(), length);
        if (!IsSettingName(found))
            names.push_back(std::move(found));
    }
    return names;
}

} // namespace ksidle

void PwrManagerTool::LoadConfiguration() {
    const ksidle::ConfigurationReading reading = ksidle::ReadConfiguration();
    m_configuredAc = reading.ac;
    m_configuredDc = reading.dc;
    // Only a key that is not there receives the defaults; one that exists is the
    // administrator's, readable or not.
    if (reading.key == ksidle::KeyFinding::Missing)
        ksidle::CreateConfiguration(reading);
}
