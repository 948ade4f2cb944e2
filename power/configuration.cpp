#include "configuration.h"

#include "idle_setting_table.h"
#include "pwr_manager_tool.h"
#include "seams.h"
#include "unique_resource.h"

namespace {

using ksidle::IdleSetting;
using ksidle::kIdleSettings;

constexpr DWORD kValueSize = sizeof(DWORD);

// Calls visit(valueName, field, default) for the ten values in the key's order: AC then DC for
// each setting of the configuration order.
template <typename Visit>
void ForEachConfiguredValue(ProcessorIdleSettings& ac, ProcessorIdleSettings& dc, Visit visit) {
    for (const IdleSetting setting : ksidle::kConfigurationOrder) {
        const auto& info = kIdleSettings[setting];
        visit(info.acValueName, ksidle::FieldOf(ac, setting), info.configuredDefault);
        visit(info.dcValueName, ksidle::FieldOf(dc, setting), info.configuredDefault);
    }
}

// Reads straight into the field. The type is not examined: a value of another type with at most
// four bytes lands as it is, over the default; a larger or missing one leaves the default.
void ReadValue(HKEY key, const wchar_t* name, DWORD& field, DWORD fallback) {
    DWORD type = 0;
    DWORD size = kValueSize;
    if (ksidle::Seams().regQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&field),
                                        &size) != ERROR_SUCCESS)
        field = fallback;
}

void WriteValue(HKEY key, const wchar_t* name, const DWORD& field) {
    ksidle::Seams().regSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&field),
                                  kValueSize);
}

} // namespace

namespace ksidle {

bool ReadConfiguration(ProcessorIdleSettings& ac, ProcessorIdleSettings& dc) {
    UniqueRegKey key;
    if (Seams().regOpenKeyEx(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return false;
    ForEachConfiguredValue(ac, dc, [&](const wchar_t* name, DWORD& field, DWORD fallback) {
        ReadValue(key.get(), name, field, fallback);
    });
    return true;
}

} // namespace ksidle

namespace {

// Creates the key and stores what the fields hold; when even that fails nothing is stored.
void StoreConfiguration(ProcessorIdleSettings& ac, ProcessorIdleSettings& dc) {
    ksidle::UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ksidle::kConfigurationKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return;
    ForEachConfiguredValue(ac, dc, [&](const wchar_t* name, DWORD& field, DWORD) {
        WriteValue(key.get(), name, field);
    });
}

} // namespace

void PwrManagerTool::LoadConfiguration() {
    // Any failure to open, a refused access included, takes the first-use path. The fields hold
    // the configured defaults here, so those are what a new key receives.
    if (!ksidle::ReadConfiguration(m_configuredAc, m_configuredDc))
        StoreConfiguration(m_configuredAc, m_configuredDc);
}
