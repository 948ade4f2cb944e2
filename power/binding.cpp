#include "pwr_manager_tool.h"

#include "hold_events.h"
#include "idle_setting_table.h"
#include "policy_overrides.h"
#include "power_policy_binding.h"
#include "proc_address.h"
#include "seams.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ksidle::IdleSetting;
using ksidle::kIdleSettings;
using ksidle::PowerSource;

// One processor-idle setting of one power source; the library's answer.
DWORD WriteSettingStatus(const PowerPolicyApi& api, const GUID& scheme, PowerSource source,
                         IdleSetting setting, DWORD value) {
    const auto write =
        source == PowerSource::Ac ? api.PowerWriteACValueIndex : api.PowerWriteDCValueIndex;
    return write(nullptr, &scheme, &ksidle::kProcessorSettingsSubgroup, &kIdleSettings[setting].id,
                 value);
}

// True when the library took it.
bool WriteSetting(const PowerPolicyApi& api, const GUID& scheme, PowerSource source,
                  IdleSetting setting, DWORD value) {
    return WriteSettingStatus(api, scheme, source, setting, value) == ERROR_SUCCESS;
}

} // namespace

bool PwrManagerTool::BindPowerPolicy() {
    m_hPowrProf_DllHandle = ksidle::LoadPowerPolicyLibrary();
    if (m_hPowrProf_DllHandle == nullptr)
        return false;
    // All ten are required, also the two that nothing calls: one miss leaves the manager unbound.
    if (!ksidle::BindPowerPolicyApi(m_hPowrProf_DllHandle, m_api))
        UnbindPowerPolicy();
    else
        ksidle::BindOptionalPowerPolicyApi(m_hPowrProf_DllHandle, m_optionalApi);
    return true;
}

void PwrManagerTool::UnbindPowerPolicy() {
    if (m_hPowrProf_DllHandle == nullptr)
        return;
    FreeLibrary(m_hPowrProf_DllHandle);
    m_hPowrProf_DllHandle = nullptr;
    m_api = PowerPolicyApi{};
    m_optionalApi = OptionalPowerPolicyApi{};
}

void PwrManagerTool::ApplySettings(SchemeRecord& record, bool makeActive) {
    if (m_hPowrProf_DllHandle == nullptr || IsNullGuid(record.schemeGuid))
        return;
    // Every AC value, then every DC value; a failed write does not stop the others.
    std::vector<ksidle::RefusedWrite> refused;
    unsigned refusedValues = 0;
    bool wrote = false;
    // Stored, a value that a Windows policy overrides would never take effect: the scheme keeps
    // its own, as it keeps an opt-in value that is not held there.
    const auto kept = static_cast<ValueMask>(m_overridden | ksidle::NotHeldValues(record));
    const auto write = [&](PowerSource source, IdleSetting setting,
                           const ProcessorIdleSettings& values) {
        if ((kept & ksidle::ValueBit(source, setting)) != 0)
            return;
        wrote = true;
        const DWORD status = WriteSettingStatus(m_api, record.schemeGuid, source, setting,
                                                ksidle::FieldOf(values, setting));
        if (status != ERROR_SUCCESS)
            refusedValues |= ksidle::ValueBit(source, setting);
        if (status != ERROR_SUCCESS && !m_writesRefusedReported)
            refused.push_back(ksidle::RefusedWrite{source, setting, status});
    };
    for (const IdleSetting setting : ksidle::kApplyOrder)
        write(PowerSource::Ac, setting, m_configuredAc);
    for (const IdleSetting setting : ksidle::kApplyOrder)
        write(PowerSource::Dc, setting, m_configuredDc);
    // Once per hold: every cycle that finds the values missing writes them again.
    if (!refused.empty()) {
        m_writesRefusedReported = true;
        ksidle::ReportRefusedWrites(record, refused);
    }
    record.acSettings =
        ksidle::WithOverriddenKept(m_configuredAc, record.acSettings, kept, PowerSource::Ac);
    record.dcSettings =
        ksidle::WithOverriddenKept(m_configuredDc, record.dcSettings, kept, PowerSource::Dc);
    m_refusedValues = static_cast<ValueMask>(refusedValues);
    // Nothing written, nothing to put into effect.
    if (makeActive && wrote)
        m_api.PowerSetActiveScheme(nullptr, &record.schemeGuid);
}

void PwrManagerTool::RestoreSettings(const SchemeRecord& record, bool makeActive) {
    WriteBack(record, makeActive);
}

bool PwrManagerTool::WriteBack(const SchemeRecord& record, bool makeActive) {
    if (m_hPowrProf_DllHandle == nullptr)
        return false;
    if (IsNullGuid(record.schemeGuid)) {
        PwrTrace("****** No New Schema Restore *******");
        return true;
    }
    // Setting by setting, AC before DC; a failed write does not stop the others. A value that
    // was never read is not the scheme's own: writing it back would replace the user's value
    // with a default. An opt-in value that is not held there was never taken.
    bool written = true;
    const auto skipped =
        static_cast<ValueMask>(record.unreadValues | ksidle::NotHeldValues(record));
    const auto writeBack = [&](PowerSource source, IdleSetting setting,
                               const ProcessorIdleSettings& values) {
        if ((skipped & ksidle::ValueBit(source, setting)) != 0)
            return;
        written = WriteSetting(m_api, record.schemeGuid, source, setting,
                               ksidle::FieldOf(values, setting)) &&
                  written;
    };
    for (const IdleSetting setting : ksidle::kSchemeOrder) {
        writeBack(PowerSource::Ac, setting, record.acSettings);
        writeBack(PowerSource::Dc, setting, record.dcSettings);
    }
    if (makeActive)
        m_api.PowerSetActiveScheme(nullptr, &record.schemeGuid);
    return written;
}

std::string PwrManagerTool::FormatGuid(GUID guid) {
    return ksidle::GuidText(guid);
}
