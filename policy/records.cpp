#include "idle_settings.h"

#include "idle_setting_table.h"

#include <cstdio>
#include <cstring>

bool operator==(const ProcessorIdleSettings& a, const ProcessorIdleSettings& b) {
    for (const ksidle::IdleSettingInfo& setting : ksidle::kIdleSettings)
        if (a.*setting.field != b.*setting.field)
            return false;
    return true;
}

bool operator!=(const ProcessorIdleSettings& a, const ProcessorIdleSettings& b) {
    return !(a == b);
}

bool operator==(const SchemeRecord& a, const SchemeRecord& b) {
    return GuidsEqual(a.schemeGuid, b.schemeGuid) && a.friendlyName == b.friendlyName &&
           a.isActive == b.isActive && a.acSettings == b.acSettings && a.dcSettings == b.dcSettings;
}

bool operator!=(const SchemeRecord& a, const SchemeRecord& b) {
    return !(a == b);
}

bool GuidsEqual(const GUID& a, const GUID& b) {
    // The stored bytes, not the fields: no padding or sign questions.
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

bool IsNullGuid(const GUID& guid) {
    return GuidsEqual(guid, GUID{});
}

namespace {

constexpr BYTE kOnMains = 1;
constexpr BYTE kOnBattery = 0;

} // namespace

bool ksidle::HoldsValuesOfPowerSource(const SchemeRecord& record, const ProcessorIdleSettings& ac,
                                      const ProcessorIdleSettings& dc,
                                      const SYSTEM_POWER_STATUS& power) {
    if (power.ACLineStatus == kOnMains)
        return record.acSettings == ac;
    if (power.ACLineStatus == kOnBattery)
        return record.dcSettings == dc;
    return false;
}

std::string ksidle::GuidText(const GUID& guid) {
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
