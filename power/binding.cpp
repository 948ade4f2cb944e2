#include "pwr_manager_tool.h"

#include "idle_setting_table.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

using ksidle::IdleSetting;
using ksidle::kIdleSettings;
using ksidle::PowerSource;

// GetProcAddress hands out a generic pointer; going through void (*)() keeps the conversion to
// the entry point's own signature free of cast-function-type warnings.
template <typename Function> bool BindEntry(HMODULE library, const char* name, Function& slot) {
    const FARPROC address = GetProcAddress(library, name);
    slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return slot != nullptr;
}

// One processor-idle setting of one power source; true when the library took it.
bool WriteSetting(const PowerPolicyApi& api, const GUID& scheme, PowerSource source,
                  IdleSetting setting, DWORD value) {
    const auto write =
        source == PowerSource::Ac ? api.PowerWriteACValueIndex : api.PowerWriteDCValueIndex;
    return write(nullptr, &scheme, &ksidle::kProcessorSettingsSubgroup, &kIdleSettings[setting].id,
                 value) == ERROR_SUCCESS;
}

} // namespace

bool ksidle::BindPowerPolicyApi(HMODULE library, PowerPolicyApi& api) {
    // A braced list is evaluated left to right: all ten in binding order, even after a miss.
    const bool found[] = {
        BindEntry(library, "PowerSetActiveScheme", api.PowerSetActiveScheme),
        BindEntry(library, "PowerGetActiveScheme", api.PowerGetActiveScheme),
        BindEntry(library, "PowerEnumerate", api.PowerEnumerate),
        BindEntry(library, "PowerReadACValueIndex", api.PowerReadACValueIndex),
        BindEntry(library, "PowerReadDCValueIndex", api.PowerReadDCValueIndex),
        BindEntry(library, "PowerReadACValue", api.PowerReadACValue),
        BindEntry(library, "PowerReadDCValue", api.PowerReadDCValue),
        BindEntry(library, "PowerReadFriendlyName", api.PowerReadFriendlyName),
        BindEntry(library, "PowerWriteACValueIndex", api.PowerWriteACValueIndex),
        BindEntry(library, "PowerWriteDCValueIndex", api.PowerWriteDCValueIndex),
    };
    if (std::all_of(std::begin(found), std::end(found), [](bool f) { return f; }))
        return true;
    api = PowerPolicyApi{}; // never half bound
    return false;
}

bool PwrManagerTool::BindPowerPolicy() {
    // System folder only: a PowrProf.dll planted beside the host or in its current folder must
    // never be loaded into it.
    m_hPowrProf_DllHandle = LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m_hPowrProf_DllHandle == nullptr)
        return false;
    // All ten are required, also the two that nothing calls: one miss leaves the manager unbound.
    if (!ksidle::BindPowerPolicyApi(m_hPowrProf_DllHandle, m_api))
        UnbindPowerPolicy();
    return true;
}

void PwrManagerTool::UnbindPowerPolicy() {
    if (m_hPowrProf_DllHandle == nullptr)
        return;
    FreeLibrary(m_hPowrProf_DllHandle);
    m_hPowrProf_DllHandle = nullptr;
    m_api = PowerPolicyApi{};
}

void PwrManagerTool::ApplySettings(SchemeRecord& record, bool makeActive) {
    if (m_hPowrProf_DllHandle == nullptr || IsNullGuid(record.schemeGuid))
        return;
    // Every AC value, then every DC value; a failed write does not stop the others.
    for (const IdleSetting setting : ksidle::kApplyOrder)
        WriteSetting(m_api, record.schemeGuid, PowerSource::Ac, setting,
                     ksidle::FieldOf(m_configuredAc, setting));
    for (const IdleSetting setting : ksidle::kApplyOrder)
        WriteSetting(m_api, record.schemeGuid, PowerSource::Dc, setting,
                     ksidle::FieldOf(m_configuredDc, setting));
    record.acSettings = m_configuredAc;
    record.dcSettings = m_configuredDc;
    if (makeActive)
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
    // Setting by setting, AC before DC; a failed write does not stop the others.
    bool written = true;
    for (const IdleSetting setting : ksidle::kSchemeOrder) {
        written = WriteSetting(m_api, record.schemeGuid, PowerSource::Ac, setting,
                               ksidle::FieldOf(record.acSettings, setting)) &&
                  written;
        written = WriteSetting(m_api, record.schemeGuid, PowerSource::Dc, setting,
                               ksidle::FieldOf(record.dcSettings, setting)) &&
                  written;
    }
    if (makeActive)
        m_api.PowerSetActiveScheme(nullptr, &record.schemeGuid);
    return written;
}

std::string PwrManagerTool::FormatGuid(GUID guid) {
    constexpr std::size_t kBufferSize = 256;
    char buffer[kBufferSize] = {};
    std::snprintf(buffer, kBufferSize, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), static_cast<unsigned>(guid.Data4[0]),
                  static_cast<unsigned>(guid.Data4[1]), static_cast<unsigned>(guid.Data4[2]),
                  static_cast<unsigned>(guid.Data4[3]), static_cast<unsigned>(guid.Data4[4]),
                  static_cast<unsigned>(guid.Data4[5]), static_cast<unsigned>(guid.Data4[6]),
                  static_cast<unsigned>(guid.Data4[7]));
    return buffer;
}
