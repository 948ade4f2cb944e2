#include "power_source_reader.h"

#include <optional>
#include <string>

namespace ksidle::hold {
namespace {

constexpr BYTE kLineStatusUnknown = 255;

} // namespace

PowerSourceReader::PowerSourceReader() {
    std::string unloaded;
    if (m_library.Load(unloaded))
        m_notifications = PowerNotifications::Register(m_library.OptionalApi());
}

BYTE PowerSourceReader::LineStatus() const {
    if (m_notifications)
        if (const std::optional<BYTE> told = m_notifications->Notified().lineStatus)
            return *told;
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status))
        return kLineStatusUnknown;
    return status.ACLineStatus;
}

} // namespace ksidle::hold
