#include "text.h"
#include "configuration_check.h"

#include "configuration.h"
#include "idle_setting_table.h"
#include "program_support.h"

#include <algorithm>
#include <cwctype>

namespace ksidle::hold {
namespace {

std::string ConfigurationKeyText() {
    return "HKLM\\" + Utf8(kConfigurationKey) + RegistryViewText();
}

std::string RangeText(const ValueRange& range) {
    const std::string lowest = std::to_string(range.lowest);
    if (range.highest == MAXDWORD)
        return lowest + " or more";
    if (range.highest - range.lowest == 1)
        return lowest + " or " + std::to_string(range.highest);
    return lowest + " to " + std::to_string(range.highest);
}

bool InRange(const ValueRange& range, DWORD value) {
    return value >= range.lowest && value <= range.highest;
}

struct TypeName {
    DWORD type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

std::string TypeText(DWORD type) {
    for (const TypeName& known : kTypeNames)
        if (known.type == type)
            return known.name;
    return "value of type " + std::to_string(type);
}

std::string SizeText(DWORD size) {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// "error 5 (Access denied)"
std::string StatusText(LSTATUS status) {
    const DWORD code = static_cast<DWORD>(status);
    const std::string text = tools::SystemText(code, L"%1");
    return "error " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")");
}

std::wstring Lowered(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The number of letters to insert, remove or replace to turn one text into the other.
std::size_t EditDistance(const std::wstring& a, const std::wstring& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The setting's name that `name` most likely misspells; empty when none is near.
std::wstring NearestValueName(const std::wstring& name) {
    constexpr std::size_t kNear = 3;
    std::wstring nearest;
    std::size_t best = kNear + 1;
    const auto consider = [&](const wchar_t* own) {
        const std::size_t distance = EditDistance(Lowered(name), Lowered(own));
        if (distance < best) {
            best = distance;
            nearest = own;
        }
    };
    for (const IdleSettingInfo& info : kIdleSettings)
        for (const wchar_t* own : {info.acValueName, info.dcValueName})
            consider(own);
    for (const HoldModeSettingInfo& info : kHoldModeSettings)
        consider(info.valueName);
    return nearest;
}

std::string KeyWarning(const ConfigurationReading& reading, const std::string& key) {
    return key + " cannot be read, " + StatusText(reading.keyStatus) +
           ": the module holds the defaults and leaves the key as it is";
}

// Empty for a value the module takes as it stands, or one that is not there. Value is a
// ConfiguredValue or a HoldModeValue, named `valueName`.
template <typename Value>
std::string ValueWarning(const Value& value, const wchar_t* valueName, const std::string& key) {
    const std::string name = Utf8(valueName) + " in " + key;
    const std::string fallback = ": the module holds its default " + std::to_string(value.held);
    switch (value.finding) {
    case ValueFinding::WrongKind:
        return name + " is a " + TypeText(value.storedType) + " of " + SizeText(value.storedSize) +
               ", not a REG_DWORD of " + SizeText(kConfiguredValueSize) + fallback;
    case ValueFinding::Unreadable:
        return name + " cannot be read, " + StatusText(value.status) + fallback;
    case ValueFinding::Used:
    case ValueFinding::Missing:
    case ValueFinding::KeyUnreadable: // said once for the whole key
        break;
    }
    return {};
}

// What the module takes for a value that chooses when it holds, when that is not what the key
// says.
std::string HoldModeWarning(const HoldModeValue& value, const std::string& key) {
    const HoldModeSettingInfo& info = kHoldModeSettings[value.setting];
    if (!value.OutOfRange())
        return ValueWarning(value, info.valueName, key);
    return Utf8(info.valueName) + " in " + key + " is " + std::to_string(value.stored) +
           ", outside its range " + RangeText(info.range) + ": the module takes its default " +
           std::to_string(value.held);
}

std::string OtherNameWarning(const std::wstring& name, const std::string& key) {
    const std::wstring nearest = NearestValueName(name);
    return (name.empty() ? std::string("(Default)") : Utf8(name)) + " in " + key +
           " is no setting of the module, which ignores it" +
           (nearest.empty() ? "" : " (did you mean " + Utf8(nearest) + "?)");
}

} // namespace

std::string RegistryViewText() {
    if constexpr (sizeof(void*) == 8)
        return " (64-bit view)";
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
        return " (32-bit view)";
    return {};
}

std::vector<std::string> RangeWarnings(const SchemeValues& configured) {
    std::vector<std::string> warnings;
    const std::string key = ConfigurationKeyText();
    for (const IdleSetting setting : kConfigurationOrder) {
        const IdleSettingInfo& info = kIdleSettings[setting];
        for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const bool ac = source == PowerSource::Ac;
            const DWORD value = FieldOf(ac ? configured.ac : configured.dc, setting);
            if (InRange(info.range, value))
                continue;
            warnings.push_back(Utf8(ac ? info.acValueName : info.dcValueName) + " in " + key +
                               " is " + std::to_string(value) + ", outside its range " +
                               RangeText(info.range) +
                               ": the module writes it as configured, and the system may refuse "
                               "it or misbehave");
        }
    }
    return warnings;
}

std::vector<std::string> ConfigurationWarnings(const ConfigurationReading& reading,
                                               const std::vector<std::wstring>& otherNames) {
    std::vector<std::string> warnings;
    const std::string key = ConfigurationKeyText();
    if (reading.key == KeyFinding::Unreadable)
        warnings.push_back(KeyWarning(reading, key));
    for (const ConfiguredValue& value : reading.values)
        if (std::string warning = ValueWarning(value, ValueName(value), key); !warning.empty())
            warnings.push_back(std::move(warning));
    for (const HoldModeValue& value : reading.mode)
        if (std::string warning = HoldModeWarning(value, key); !warning.empty())
            warnings.push_back(std::move(warning));
    for (const std::wstring& name : otherNames)
        warnings.push_back(OtherNameWarning(name, key));
    for (std::string& warning : RangeWarnings({reading.ac, reading.dc}))
        warnings.push_back(std::move(warning));
    return warnings;
}

} // namespace ksidle::hold
