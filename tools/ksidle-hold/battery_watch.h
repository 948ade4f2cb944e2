#pragma once

#include "configuration.h"
#include "power_source_reader.h"

#include <windows.h>

#include <optional>

// What the timeline says of the power source where the configuration holds nothing on battery.
namespace ksidle::hold {

constexpr char kNothingHeldOnBattery[] =
    "on battery: nothing held, by configuration (m_holdOnBattery 0)";

// With m_holdOnBattery 0, in a program that holds: says in the timeline when the machine runs
// on battery, so that nothing is held, and when it runs on mains again, so that the module holds
// once more. Says nothing otherwise.
class BatteryWatch {
public:
    BatteryWatch(const HoldMode& mode, bool programHolds);
    BatteryWatch(const BatteryWatch&) = delete;
    BatteryWatch& operator=(const BatteryWatch&) = delete;

    // Reads the power source; says what changed since the last look.
    void Look();
    // As of the last look: the module holds nothing, by configuration, on battery.
    bool HoldsNothing() const { return m_applies && m_onBattery.value_or(false); }
    // The same, read now, and said nowhere.
    bool HoldsNothingNow() const;

private:
    bool m_applies;
    std::optional<PowerSourceReader> m_source; // only where it applies
    std::optional<bool> m_onBattery;
};

} // namespace ksidle::hold
