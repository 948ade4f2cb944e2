#include "battery_watch.h"

#include "timeline.h"

namespace ksidle::hold {
namespace {

constexpr BYTE kOnBattery = 0;

} // namespace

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
