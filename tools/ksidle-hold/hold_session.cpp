#include "hold_session.h"

#include "idle_setting_table.h"

namespace ksidle::hold {
namespace {

constexpr std::size_t kValueCount = 2 * kIdleSettingCount;

IdleSetting SettingAt(std::size_t i) {
    return kSchemeOrder[i / 2];
}
PowerSource SourceAt(std::size_t i) {
    return i % 2 == 0 ? PowerSource::Ac : PowerSource::Dc;
}

// The i-th value in display order: setting by setting, AC before DC.
DWORD ValueAt(const SchemeValues& values, std::size_t i) {
    const ProcessorIdleSettings& side = SourceAt(i) == PowerSource::Ac ? values.ac : values.dc;
    return FieldOf(side, SettingAt(i));
}

DWORD ReadConfigured(HKEY key, const wchar_t* name, DWORD fallback) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (key != nullptr &&
        RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS)
        return value;
    return fallback;
}

} // namespace

void Observe(SchemeHistory& history, const SchemeValues& seen, const SchemeValues& configured) {
    history.during = seen;
    history.wasActive = true;
    for (std::size_t i = 0; i < kValueCount; ++i) {
        const DWORD value = ValueAt(seen, i);
        if (value != ValueAt(configured, i) &&
            !(history.beforeKnown && value == ValueAt(history.before, i)))
            history.edits[i] = value;
    }
}

std::vector<ValueVerdict> Judge(const SchemeHistory& history, const SchemeValues& configured) {
    std::vector<ValueVerdict> verdicts;
    for (std::size_t i = 0; i < kValueCount; ++i) {
        ValueVerdict v;
        v.label = LabelOf(SettingAt(i), SourceAt(i));
        v.before = ValueAt(history.before, i);
        v.during = ValueAt(history.during, i);
        v.after = ValueAt(history.after, i);
        if (v.after == v.before)
            v.verdict = Verdict::Restored;
        else if ((history.edits[i] && *history.edits[i] == v.after) ||
                 v.after != ValueAt(configured, i))
            v.verdict = Verdict::KeptEdit;
        else
            v.verdict = Verdict::NotRestored;
        verdicts.push_back(v);
    }
    return verdicts;
}

SchemeValues ConfiguredValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        key = nullptr;
    SchemeValues values;
    for (const IdleSettingInfo& s : kIdleSettings) {
        values.ac.*s.field = ReadConfigured(key, s.acValueName, s.configuredDefault);
        values.dc.*s.field = ReadConfigured(key, s.dcValueName, s.configuredDefault);
    }
    if (key != nullptr)
        RegCloseKey(key);
    return values;
}

} // namespace ksidle::hold
