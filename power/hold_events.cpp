#include "hold_events.h"

#include "configuration_text.h"
#include "event_reporter.h"
#include "event_text.h"

#include <algorithm>
#include <string>

namespace ksidle {
namespace {

// The two keys a reading reads: the configuration key, and the policy key over it.
enum class SourceKey { Configuration, Policy };

// "HKEY_LOCAL_MACHINE\Software\Ambrel\IDLE_Monitor (32-bit view)": with the view the key was
// read in, where the system has two, as ksidle-hold names it; `subkey` below it.
std::wstring KeyText(SourceKey key, const wchar_t* subkey = nullptr) {
    return std::wstring(L"HKEY_LOCAL_MACHINE\\") +
           (key == SourceKey::Policy ? kPolicyKey : kConfigurationKey) +
           (subkey != nullptr ? std::wstring(L"\\") + subkey : std::wstring()) +
           Widened(key == SourceKey::Policy ? PolicyViewText() : RegistryViewText());
}

// "range 0 to 100", "range 0 or 1"
std::wstring RangeWords(const ValueRange& range) {
    return L"range " + Widened(RangeText(range));
}

// What one key had for a value, whichever key it is.
struct StoredValue {
    ValueFinding finding;
    DWORD type;
    DWORD size;
    LSTATUS status;
};

StoredValue InConfigurationKey(const ConfiguredValue& value) {
    return {value.finding, value.storedType, value.storedSize, value.status};
}
StoredValue InConfigurationKey(const HoldModeValue& value) {
    return {value.finding, value.storedType, value.storedSize, value.status};
}
StoredValue InPolicyKey(const PolicyValue& value) {
    return {value.finding, value.storedType, value.storedSize, value.status};
}

// "m_acDemoteThreshold: a REG_SZ of 8 bytes, not a REG_DWORD; 99 holds"; empty when the value
// was used, or missing.
std::wstring NotUsedText(const wchar_t* name, const StoredValue& stored, DWORD held) {
    const std::wstring holds = L"; " + std::to_wstring(held) + L" holds";
    switch (stored.finding) {
    case ValueFinding::WrongKind:
        return name + (L": a " + Widened(TypeText(stored.type)) + L" of " +
                       Widened(SizeText(stored.size)) + L", not a REG_DWORD" + holds);
    case ValueFinding::Unreadable:
        return name +
               (L": cannot be read, " + SystemErrorText(static_cast<DWORD>(stored.status)) + holds);
    default:
        return {};
    }
}

// The findings of one key, gathered over the values and reported together.
struct KeyFindings {
    std::vector<std::pair<std::wstring, std::wstring>> notUsed;
    std::vector<std::pair<std::wstring, std::wstring>> outOfRange;

    void NotUsed(const wchar_t* name, const StoredValue& stored, DWORD held) {
        std::wstring why = NotUsedText(name, stored, held);
        if (!why.empty())
            notUsed.emplace_back(name, std::move(why));
    }
};

// Each value once per process: one reported before is left out.
std::vector<std::wstring>
NotReportedYet(Event event, const std::vector<std::pair<std::wstring, std::wstring>>& parts) {
    std::vector<std::wstring> fresh;
    for (const auto& [subject, text] : parts)
        if (FirstInProcess(event, subject))
            fresh.push_back(text);
    return fresh;
}

void ReportValues(Event event, const std::wstring& keyText,
                  std::vector<std::pair<std::wstring, std::wstring>> parts) {
    for (auto& part : parts)
        part.first = keyText + L"\\" + part.first; // the same name under the other key is another
    const std::vector<std::wstring> fresh = NotReportedYet(event, parts);
    if (!fresh.empty())
        QueueEvent(event, {keyText, Joined(fresh), ThisProcessText()});
}

void ReportKeyFindings(SourceKey key, const KeyFindings& findings) {
    ReportValues(kConfigurationValuesNotUsed, KeyText(key), findings.notUsed);
    ReportValues(kConfigurationValuesOutOfRange, KeyText(key), findings.outOfRange);
}

void ReportKeyUnreadable(const std::wstring& keyText, LSTATUS status) {
    if (FirstInProcess(kConfigurationKeyUnreadable, keyText))
        QueueEvent(kConfigurationKeyUnreadable,
                   {keyText, SystemErrorText(static_cast<DWORD>(status)), ThisProcessText()});
}
void ReportKeyUnreadable(SourceKey key, LSTATUS status) {
    ReportKeyUnreadable(KeyText(key), status);
}

// "2: a REG_DWORD of 4 bytes, not a REG_SZ: it names no program"
std::wstring NotAProgramText(const ProgramEntryNotUsed& value) {
    const std::wstring name = value.valueName.empty() ? L"(Default)" : value.valueName;
    if (value.Empty())
        return name + L": a REG_SZ with no file name in it: it names no program";
    return name + L": a " + Widened(TypeText(value.type)) + L" of " +
           Widened(SizeText(value.size)) + L", not a REG_SZ: it names no program";
}

void ReportListKey(SourceKey key, const wchar_t* subkey, const ProgramListKey& found) {
    const std::wstring keyText = KeyText(key, subkey);
    if (found.finding == KeyFinding::Unreadable)
        ReportKeyUnreadable(keyText, found.status);
    std::vector<std::pair<std::wstring, std::wstring>> notUsed;
    for (const ProgramEntryNotUsed& value : found.notUsed)
        notUsed.emplace_back(value.valueName, NotAProgramText(value));
    ReportValues(kConfigurationValuesNotUsed, keyText, std::move(notUsed));
}

// "within a second", "within 6 seconds", "within 3 minutes": how long the changes back took.
std::wstring WithinText(ULONGLONG ms) {
    constexpr ULONGLONG kMsPerSecond = 1000;
    constexpr ULONGLONG kSecondsPerMinute = 60;
    constexpr ULONGLONG kSecondsInWords = 2 * kSecondsPerMinute;
    const ULONGLONG seconds = (ms + kMsPerSecond - 1) / kMsPerSecond;
    if (seconds <= 1)
        return L"within a second";
    if (seconds < kSecondsInWords)
        return L"within " + std::to_wstring(seconds) + L" seconds";
    return L"within " + std::to_wstring((seconds + kSecondsPerMinute - 1) / kSecondsPerMinute) +
           L" minutes";
}

// Reporting never fails the hold that reports.
template <typename Call> void WithoutFailing(const Call& call) noexcept {
    try {
        call();
    } catch (...) {
    }
}

} // namespace

void ReportRefusedWrites(const SchemeRecord& scheme, const std::vector<RefusedWrite>& refused) {
    WithoutFailing([&] {
        if (refused.empty())
            return;
        // "AC idle disable, DC idle disable: error 5 (Access is denied)": settings grouped by
        // error.
        std::vector<DWORD> errors;
        for (const RefusedWrite& write : refused)
            if (std::find(errors.begin(), errors.end(), write.error) == errors.end())
                errors.push_back(write.error);
        std::vector<std::wstring> groups;
        for (const DWORD error : errors) {
            std::vector<std::wstring> settings;
            for (const RefusedWrite& write : refused)
                if (write.error == error)
                    settings.push_back(Widened(ValueLabelOf(write.setting, write.source)));
            groups.push_back(Joined(settings, L", ") + L": " + SystemErrorText(error));
        }
        QueueEvent(kHoldWritesRefused,
                   {SchemeText(scheme.schemeGuid, Widened(scheme.friendlyName, CP_ACP)),
                    Joined(groups), ThisProcessText()});
    });
}

void ReportPolicyOverrides(ValueMask overridden) {
    WithoutFailing([&] {
        std::vector<std::wstring> fresh;
        for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc})
            for (const IdleSetting setting : kSchemeOrder) {
                if ((overridden & ValueBit(source, setting)) == 0)
                    continue;
                std::wstring label = Widened(ValueLabelOf(setting, source));
                if (FirstInProcess(kPolicyOverridesHeldValues, label))
                    fresh.push_back(std::move(label));
            }
        if (!fresh.empty())
            QueueEvent(kPolicyOverridesHeldValues, {Joined(fresh, L", "), ThisProcessText()});
    });
}

void ReportValueChangedBack(const SchemeRecord& scheme, const ChangedBack& fight) {
    WithoutFailing([&] {
        const std::wstring label =
            Widened(ValueLabelOf(SettingOfValue(fight.value), SourceOfValue(fight.value)));
        QueueEvent(
            kValueChangedBack,
            {label, SchemeText(scheme.schemeGuid, Widened(scheme.friendlyName, CP_ACP)),
             std::to_wstring(fight.keptAt),
             std::to_wstring(fight.times) + L" times " + WithinText(fight.lastAt - fight.firstAt),
             ThisProcessText()});
    });
}

void ReportConfigurationFindings(const ConfigurationReading& reading) {
    WithoutFailing([&] {
        if (reading.key == KeyFinding::Unreadable)
            ReportKeyUnreadable(SourceKey::Configuration, reading.keyStatus);
        if (reading.policyKey == KeyFinding::Unreadable)
            ReportKeyUnreadable(SourceKey::Policy, reading.policyKeyStatus);
        KeyFindings configuration;
        KeyFindings policy;
        for (const ConfiguredValue& value : reading.values) {
            const wchar_t* name = ValueName(value);
            configuration.NotUsed(name, InConfigurationKey(value), value.held);
            policy.NotUsed(name, InPolicyKey(value.policy), value.held);
            // Under the key the number written came from.
            if (value.HeldOutOfRange())
                (value.origin == ValueOrigin::Policy ? policy : configuration)
                    .outOfRange.emplace_back(
                        name, name + (L" = " + std::to_wstring(value.held) + L" (" +
                                      RangeWords(kIdleSettings[value.setting].range) +
                                      L"): written as configured"));
        }
        ReportKeyFindings(SourceKey::Configuration, configuration);
        ReportKeyFindings(SourceKey::Policy, policy);
    });
}

void ReportHoldModeFindings(const HoldMode& mode) {
    WithoutFailing([&] {
        KeyFindings configuration;
        KeyFindings policy;
        for (const HoldModeValue& value : mode) {
            const HoldModeSettingInfo& info = kHoldModeSettings[value.setting];
            if (value.finding == ValueFinding::KeyUnreadable)
                ReportKeyUnreadable(SourceKey::Configuration, value.status);
            if (value.policy.finding == ValueFinding::KeyUnreadable)
                ReportKeyUnreadable(SourceKey::Policy, value.policy.status);
            configuration.NotUsed(info.valueName, InConfigurationKey(value), value.held);
            policy.NotUsed(info.valueName, InPolicyKey(value.policy), value.held);
            // Out of range, a number of either key is no number here.
            const auto outOfRange = [&](DWORD stored) {
                return info.valueName +
                       (L" = " + std::to_wstring(stored) + L" (" + RangeWords(info.range) + L"): " +
                        std::to_wstring(value.held) + L" holds");
            };
            if (value.OutOfRange())
                configuration.outOfRange.emplace_back(info.valueName, outOfRange(value.stored));
            if (value.PolicyOutOfRange())
                policy.outOfRange.emplace_back(info.valueName, outOfRange(value.policy.stored));
        }
        ReportKeyFindings(SourceKey::Configuration, configuration);
        ReportKeyFindings(SourceKey::Policy, policy);
    });
}

void ReportProgramListFindings(const ProgramLists& lists) {
    WithoutFailing([&] {
        for (std::size_t i = 0; i < kProgramListCount; ++i) {
            ReportListKey(SourceKey::Configuration, kProgramLists[i].subkey,
                          lists[i].configuration);
            ReportListKey(SourceKey::Policy, kProgramLists[i].subkey, lists[i].policy);
        }
    });
}

} // namespace ksidle
