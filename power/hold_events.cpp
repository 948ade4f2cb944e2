#include "hold_events.h"

#include "event_reporter.h"
#include "event_text.h"

#include <algorithm>
#include <string>

namespace ksidle {
namespace {

std::wstring ConfigurationKeyText() {
    return std::wstring(L"HKEY_LOCAL_MACHINE\\") + kConfigurationKey;
}

std::wstring RangeText(const ValueRange& range) {
    return L"range " + std::to_wstring(range.lowest) + L" to " + std::to_wstring(range.highest);
}

std::wstring TypeText(DWORD type) {
    switch (type) {
    case REG_NONE:
        return L"REG_NONE";
    case REG_SZ:
        return L"REG_SZ";
    case REG_EXPAND_SZ:
        return L"REG_EXPAND_SZ";
    case REG_BINARY:
        return L"REG_BINARY";
    case REG_DWORD:
        return L"REG_DWORD";
    case REG_MULTI_SZ:
        return L"REG_MULTI_SZ";
    case REG_QWORD:
        return L"REG_QWORD";
    }
    return L"type " + std::to_wstring(type);
}

// "m_acDemoteThreshold: a REG_SZ of 8 bytes, not a REG_DWORD; 99 holds". Value is a
// ConfiguredValue or a HoldModeValue; empty when the value was used.
template <typename Value> std::wstring NotUsedText(const wchar_t* name, const Value& value) {
    const std::wstring held = L"; " + std::to_wstring(value.held) + L" holds";
    switch (value.finding) {
    case ValueFinding::WrongKind:
        return name + (L": a " + TypeText(value.storedType) + L" of " +
                       std::to_wstring(value.storedSize) + L" bytes, not a REG_DWORD" + held);
    case ValueFinding::Unreadable:
        return name +
               (L": cannot be read, error " + ErrorText(static_cast<DWORD>(value.status)) + held);
    default:
        return {};
    }
}

// Each value once per process: one reported before is left out.
std::vector<std::wstring>
NotReportedYet(Event event, const std::vector<std::pair<std::wstring, std::wstring>>& parts) {
    std::vector<std::wstring> fresh;
    for (const auto& [subject, text] : parts)
        if (FirstInProcess(event, subject))
            fresh.push_back(text);
    return fresh;
}

void ReportValues(Event event, const std::vector<std::pair<std::wstring, std::wstring>>& parts) {
    const std::vector<std::wstring> fresh = NotReportedYet(event, parts);
    if (!fresh.empty())
        QueueEvent(event, {ConfigurationKeyText(), Joined(fresh), ThisProcessText()});
}

void ReportKeyUnreadable(LSTATUS status) {
    if (FirstInProcess(kConfigurationKeyUnreadable))
        QueueEvent(
            kConfigurationKeyUnreadable,
            {ConfigurationKeyText(), ErrorText(static_cast<DWORD>(status)), ThisProcessText()});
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
        // "AC idle disable, DC idle disable: 5 (Access is denied.)": settings grouped by error.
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
            groups.push_back(Joined(settings, L", ") + L": error " + ErrorText(error));
        }
        QueueEvent(kHoldWritesRefused, {SchemeText(scheme.schemeGuid, scheme.friendlyName),
                                        Joined(groups), ThisProcessText()});
    });
}

void ReportConfigurationFindings(const ConfigurationReading& reading) {
    WithoutFailing([&] {
        if (reading.key == KeyFinding::Unreadable) {
            ReportKeyUnreadable(reading.keyStatus);
            return;
        }
        std::vector<std::pair<std::wstring, std::wstring>> notUsed;
        std::vector<std::pair<std::wstring, std::wstring>> outOfRange;
        for (const ConfiguredValue& value : reading.values) {
            const wchar_t* name = ValueName(value);
            const std::wstring why = NotUsedText(name, value);
            if (!why.empty())
                notUsed.emplace_back(name, why);
            const ValueRange& range = kIdleSettings[value.setting].range;
            if (value.finding == ValueFinding::Used &&
                (value.held < range.lowest || value.held > range.highest))
                outOfRange.emplace_back(name,
                                        name + (L" = " + std::to_wstring(value.held) + L" (" +
                                                RangeText(range) + L"): written as configured"));
        }
        ReportValues(kConfigurationValuesNotUsed, notUsed);
        ReportValues(kConfigurationValuesOutOfRange, outOfRange);
    });
}

void ReportHoldModeFindings(const HoldMode& mode) {
    WithoutFailing([&] {
        std::vector<std::pair<std::wstring, std::wstring>> notUsed;
        std::vector<std::pair<std::wstring, std::wstring>> outOfRange;
        for (const HoldModeValue& value : mode) {
            const HoldModeSettingInfo& info = kHoldModeSettings[value.setting];
            if (value.finding == ValueFinding::KeyUnreadable) {
                ReportKeyUnreadable(value.status);
                return;
            }
            const std::wstring why = NotUsedText(info.valueName, value);
            if (!why.empty())
                notUsed.emplace_back(info.valueName, why);
            if (value.OutOfRange())
                outOfRange.emplace_back(info.valueName,
                                        info.valueName + (L" = " + std::to_wstring(value.stored) +
                                                          L" (" + RangeText(info.range) + L"): " +
                                                          std::to_wstring(value.held) + L" holds"));
        }
        ReportValues(kConfigurationValuesNotUsed, notUsed);
        ReportValues(kConfigurationValuesOutOfRange, outOfRange);
    });
}

} // namespace ksidle
