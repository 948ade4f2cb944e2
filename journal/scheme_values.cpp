#include "scheme_values.h"

#include "idle_setting_table.h"
#include "scheme_list.h"
#include "unique_resource.h"

namespace ksidle {
namespace {

const GUID& SettingOf(std::size_t i) {
    return kIdleSettings[SettingOfValue(i)].id;
}

bool IsAc(std::size_t i) {
    return SourceOfValue(i) == PowerSource::Ac;
}

} // namespace

bool operator==(const SchemeValues& a, const SchemeValues& b) {
    return a.ac == b.ac && a.dc == b.dc;
}

bool operator!=(const SchemeValues& a, const SchemeValues& b) {
    return !(a == b);
}

DWORD& ValueAt(SchemeValues& values, std::size_t i) {
    ProcessorIdleSettings& settings = i < kIdleSettingCount ? values.ac : values.dc;
    return FieldOf(settings, static_cast<IdleSetting>(i % kIdleSettingCount));
}

DWORD ValueAt(const SchemeValues& values, std::size_t i) {
    const ProcessorIdleSettings& settings = i < kIdleSettingCount ? values.ac : values.dc;
    return FieldOf(settings, static_cast<IdleSetting>(i % kIdleSettingCount));
}

bool SchemeExists(const PowerPolicyApi& api, const GUID& scheme) {
    bool found = false;
    ForEachScheme(api, [&](const GUID& listed) {
        found = GuidsEqual(listed, scheme);
        return !found;
    });
    return found;
}

bool ReadSchemeValue(const PowerPolicyApi& api, const GUID& scheme, std::size_t i, DWORD& value) {
    const auto read = IsAc(i) ? api.PowerReadACValueIndex : api.PowerReadDCValueIndex;
    return read(nullptr, &scheme, &kProcessorSettingsSubgroup, &SettingOf(i), &value) ==
           ERROR_SUCCESS;
}

bool WriteSchemeValue(const PowerPolicyApi& api, const GUID& scheme, std::size_t i, DWORD value) {
    const auto write = IsAc(i) ? api.PowerWriteACValueIndex : api.PowerWriteDCValueIndex;
    return write(nullptr, &scheme, &kProcessorSettingsSubgroup, &SettingOf(i), value) ==
           ERROR_SUCCESS;
}

void PutIntoEffectIfActive(const PowerPolicyApi& api, const GUID& scheme) {
    // Whatever the platform handed out is its allocation, freed also when the call failed.
    UniqueLocalMemory<GUID> active;
    if (api.PowerGetActiveScheme(nullptr, active.put()) != ERROR_SUCCESS || !active)
        return;
    if (GuidsEqual(*active.get(), scheme))
        api.PowerSetActiveScheme(nullptr, &scheme);
}

} // namespace ksidle
