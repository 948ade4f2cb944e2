#include "battery_watch.h"

#include "timeline.h"

#include <string>

namespace ksidle::hold {
namespace {

constexpr BYTE kOnBattery = 0;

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
        return 255; // not known
    return status.ACLineStatus;
}

BatteryWatch::BatteryWatch(const HoldMode& mode, bool programHolds)
    : m_applies(programHolds && mode[kHoldOnBattery].held == 0) {
    if (m_applies)
        m_source.emplace();
}

bool BatteryWatch::HoldsNothingNow() const {
    // An unknown line status counts as mains, as the module counts it.
    return m_source && m_source->LineStatus() == kOnBattery;
}

void BatteryWatch::Look() {
    if (!m_source)
        return;
    const bool onBattery = HoldsNothingNow();
    if (m_onBattery == onBattery)
        return;
    if (onBattery)
        Say(kNothingHeldOnBattery);
    else if (m_onBattery)
        Say("on mains: holding again (m_holdOnBattery 0 holds on mains only)");
    m_onBattery = onBattery;
}

} // namespace ksidle::hold
