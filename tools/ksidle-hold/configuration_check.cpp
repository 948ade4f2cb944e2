#include "configuration_check.h"

#include "configuration.h"
#include "configuration_text.h"
#include "hold_options.h"
#include "idle_setting_table.h"
#include "power_policy_library.h"
#include "program_lists_view.h"
#include "program_support.h"
#include "text.h"
#include "windows_policy.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

namespace ksidle::hold {
namespace {

std::string ConfigurationKeyText() {
    return "HKLM\\" + Utf8(kConfigurationKey) + RegistryViewText();
}

std::string PolicyKeyText() {
    return "HKLM\\" + Utf8(kPolicyKey) + PolicyViewText();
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

// "its default 99", "the policy's 80", "the configuration key's 60": what is held instead.
template <typename Value> std::string HeldText(const Value& value) {
    const std::string number = std::to_string(value.held);
    switch (value.origin) {
    case ValueOrigin::Policy:
        return "the policy's " + number;
    case ValueOrigin::ConfigurationKey:
        return "the configuration key's " + number;
    case ValueOrigin::Default:
        break;
    }
    return "its default " + number;
}

// Empty for a value the module takes as it stands, or one that is not there. Found is what one
// key had (a ConfiguredValue, a HoldModeValue or a PolicyValue), Value what the module holds.
template <typename Found, typename Value>
std::string ValueWarning(const Found& found, const Value& value, const wchar_t* valueName,
                         const std::string& key) {
    const std::string name = Utf8(valueName) + " in " + key;
    const std::string fallback = ": the module holds " + HeldText(value);
    switch (found.finding) {
    case ValueFinding::WrongKind:
        return name + " is a " + TypeText(found.storedType) + " of " + SizeText(found.storedSize) +
               ", not a REG_DWORD of " + SizeText(kConfiguredValueSize) + fallback;
    case ValueFinding::Unreadable:
        return name + " cannot be read, " + StatusText(found.status) + fallback;
    case ValueFinding::Used:
    case ValueFinding::Missing:
    case ValueFinding::KeyUnreadable: // said once for the whole key
        break;
    }
    return {};
}

std::string OutOfRangeHoldMode(const HoldModeValue& value, DWORD stored, const std::string& key) {
    const HoldModeSettingInfo& info = kHoldModeSettings[value.setting];
    return Utf8(info.valueName) + " in " + key + " is " + std::to_string(stored) +
           ", outside its range " + RangeText(info.range) + ": the module takes " + HeldText(value);
}

// What the module takes for a value that chooses when it holds, when that is not what the key
// says.
std::string HoldModeWarning(const HoldModeValue& value, const std::string& key) {
    if (value.OutOfRange())
        return OutOfRangeHoldMode(value, value.stored, key);
    return ValueWarning(value, value, kHoldModeSettings[value.setting].valueName, key);
}

std::string PolicyHoldModeWarning(const HoldModeValue& value, const std::string& key) {
    if (value.PolicyOutOfRange())
        return OutOfRangeHoldMode(value, value.policy.stored, key);
    return ValueWarning(value.policy, value, kHoldModeSettings[value.setting].valueName, key);
}

std::string PolicyKeyWarning(const ConfigurationReading& reading, const std::string& key) {
    return key + " cannot be read, " + StatusText(reading.policyKeyStatus) +
           ": the module holds what the configuration key says, as if there were no policy";
}

std::string OtherNameWarning(const std::wstring& name, const std::string& key) {
    const std::wstring nearest = NearestValueName(name);
    return (name.empty() ? std::string("(Default)") : Utf8(name)) + " in " + key +
           " is no setting of the module, which ignores it" +
           (nearest.empty() ? "" : " (did you mean " + Utf8(nearest) + "?)");
}

std::vector<std::string> Concatenated(std::vector<std::string> first,
                                      std::vector<std::string> second) {
    for (std::string& line : second)
        first.push_back(std::move(line));
    return first;
}

void Append(std::vector<std::string>& lines, std::string line) {
    if (!line.empty())
        lines.push_back(std::move(line));
}

// Everything that keeps a stored value from being held, in the order: the configuration key,
// its values, the policy key, its values, the names of no setting in either.
std::vector<std::string> UnusedValueWarnings(const ConfigurationReading& reading,
                                             const std::vector<std::wstring>& otherNames,
                                             const std::vector<std::wstring>& otherPolicyNames) {
    std::vector<std::string> warnings;
    const std::string key = ConfigurationKeyText();
    if (reading.key == KeyFinding::Unreadable)
        warnings.push_back(KeyWarning(reading, key));
    for (const ConfiguredValue& value : reading.values)
        Append(warnings, ValueWarning(value, value, ValueName(value), key));
    for (const HoldModeValue& value : reading.mode)
        Append(warnings, HoldModeWarning(value, key));
    const std::string policy = PolicyKeyText();
    if (reading.policyKey == KeyFinding::Unreadable)
        warnings.push_back(PolicyKeyWarning(reading, policy));
    for (const ConfiguredValue& value : reading.values)
        Append(warnings, ValueWarning(value.policy, value, ValueName(value), policy));
    for (const HoldModeValue& value : reading.mode)
        Append(warnings, PolicyHoldModeWarning(value, policy));
    for (const std::wstring& name : otherNames)
        warnings.push_back(OtherNameWarning(name, key));
    for (const std::wstring& name : otherPolicyNames)
        warnings.push_back(OtherNameWarning(name, policy));
    return warnings;
}

// "policy", "configuration key (32-bit view)", "default"
template <typename Value> std::string OriginText(const Value& value) {
    switch (value.origin) {
    case ValueOrigin::Policy:
        return "policy";
    case ValueOrigin::ConfigurationKey:
        return "configuration key" + RegistryViewText();
    case ValueOrigin::Default:
        break;
    }
    return "default";
}

// A configuration key's number that the policy's replaces is no fault: it is said beside it.
template <typename Value> std::string OverText(const Value& value) {
    if (value.origin != ValueOrigin::Policy || value.finding != ValueFinding::Used)
        return {};
    return ", over the configuration key's " + std::to_string(value.stored);
}

std::string KeyStateText(KeyFinding finding, LSTATUS status, const char* missing) {
    switch (finding) {
    case KeyFinding::Read:
        return "read";
    case KeyFinding::Missing:
        return missing;
    case KeyFinding::Unreadable:
        break;
    }
    return "cannot be read, " + StatusText(status);
}

// "; overridden by Windows policy (AC): not held"
std::string NotHeldText(const ConfiguredValue& value, ValueMask overridden) {
    const std::string text = OverriddenSourcesText(
        static_cast<ValueMask>(overridden & ValueBit(value.source, value.setting)), value.setting);
    return text.empty() ? text : "; " + text + ": not held";
}

std::string SettingLine(const wchar_t* name, DWORD held, const std::string& from) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-26s %10lu  ", Utf8(name).c_str(),
                  static_cast<unsigned long>(held));
    return line + from;
}

} // namespace

std::vector<std::string> RangeWarnings(const ConfigurationReading& reading) {
    std::vector<std::string> warnings;
    const std::string key = ConfigurationKeyText();
    const std::string policy = PolicyKeyText();
    for (const ConfiguredValue& value : reading.values) {
        if (!value.HeldOutOfRange())
            continue;
        const ValueRange& range = kIdleSettings[value.setting].range;
        warnings.push_back(Utf8(ValueName(value)) + " in " +
                           (value.origin == ValueOrigin::Policy ? policy : key) + " is " +
                           std::to_string(value.held) + ", outside its range " + RangeText(range) +
                           ": the module writes it as configured, and the system may refuse "
                           "it or misbehave");
    }
    return warnings;
}

std::vector<std::string> ConfigurationWarnings(const ConfigurationReading& reading,
                                               const std::vector<std::wstring>& otherNames,
                                               const std::vector<std::wstring>& otherPolicyNames) {
    std::vector<std::string> warnings = UnusedValueWarnings(reading, otherNames, otherPolicyNames);
    for (std::string& warning : RangeWarnings(reading))
        warnings.push_back(std::move(warning));
    return warnings;
}

ConfigurationReport ReportConfiguration(const ConfigurationReading& reading,
                                        const std::vector<std::wstring>& otherNames,
                                        const std::vector<std::wstring>& otherPolicyNames,
                                        const ProgramLists& lists, const std::wstring& program,
                                        ValueMask overridden) {
    ConfigurationReport report;
    std::vector<std::string>& lines = report.lines;
    lines.push_back("policy key:        " + PolicyKeyText() + ": " +
                    KeyStateText(reading.policyKey, reading.policyKeyStatus, "not there"));
    lines.push_back("configuration key: " + ConfigurationKeyText() + ": " +
                    KeyStateText(reading.key, reading.keyStatus,
                                 "not there (the module's first hold creates it with the "
                                 "defaults)"));
    lines.emplace_back();
    char heading[128];
    std::snprintf(heading, sizeof heading, "  %-26s %10s  %s", "value", "held", "from");
    lines.emplace_back(heading);
    for (const ConfiguredValue& value : reading.values) {
        if (value.NotHeld()) {
            // An opt-in value without a number: the module leaves it alone.
            char line[128];
            std::snprintf(line, sizeof line, "  %-26s %10s  ", Utf8(ValueName(value)).c_str(), "-");
            lines.push_back(line + std::string("not configured: not held (opt-in, range ") +
                            RangeText(kIdleSettings[value.setting].range) + ")" + OverText(value));
            continue;
        }
        lines.push_back(
            SettingLine(ValueName(value), value.held,
                        OriginText(value) + OverText(value) + NotHeldText(value, overridden)));
    }
    for (const HoldModeValue& value : reading.mode)
        lines.push_back(SettingLine(kHoldModeSettings[value.setting].valueName, value.held,
                                    OriginText(value) + OverText(value)));
    lines.emplace_back();
    for (std::string& line : ProgramListLines(lists))
        lines.push_back(std::move(line));
    if (!program.empty()) {
        lines.emplace_back();
        lines.push_back(WouldHoldLine(lists, program));
    }
    const std::vector<std::string> unused = Concatenated(
        UnusedValueWarnings(reading, otherNames, otherPolicyNames), ProgramListWarnings(lists));
    const std::vector<std::string> range = RangeWarnings(reading);
    if (!unused.empty() || !range.empty())
        lines.emplace_back();
    for (const std::vector<std::string>* said : {&unused, &range})
        for (const std::string& line : *said)
            lines.push_back(line);
    lines.emplace_back();
    report.allUsed = unused.empty();
    const auto fromDefault = [](const auto& value) { return value.origin == ValueOrigin::Default; };
    const bool nothingStored =
        report.allUsed && std::all_of(reading.values.begin(), reading.values.end(), fromDefault) &&
        std::all_of(reading.mode.begin(), reading.mode.end(), fromDefault) &&
        !AnyProgramListStored(lists);
    if (nothingStored)
        lines.emplace_back("nothing is stored: the module holds the defaults");
    else
        lines.emplace_back(report.allUsed ? "every stored value is used"
                                          : "NOT every stored value is used: see above");
    return report;
}

ConfigurationReport ReportConfiguration(const ConfigurationReading& reading,
                                        const std::vector<std::wstring>& otherNames,
                                        const std::vector<std::wstring>& otherPolicyNames,
                                        ValueMask overridden) {
    return ReportConfiguration(reading, otherNames, otherPolicyNames, ProgramLists{}, {},
                               overridden);
}

int ShowConfiguration(std::FILE* out, const std::wstring& program) {
    // The library tells which values a Windows policy overrides, where it can.
    tools::PowerPolicyLibrary library;
    std::string unloaded;
    const ValueMask overridden =
        library.Load(unloaded) ? ReadPolicyOverrides(library.OptionalApi()).value_or(0) : 0;
    const ConfigurationReport report =
        ReportConfiguration(ReadConfiguration(), OtherValueNames(), OtherPolicyValueNames(),
                            ReadProgramLists(), program, overridden);
    for (const std::string& line : report.lines)
        std::fprintf(out, "%s\n", line.c_str());
    return report.allUsed ? kExitRestored : kExitValueNotUsed;
}

} // namespace ksidle::hold
