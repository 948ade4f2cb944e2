#pragma once

#include "power_notifications.h"
#include "power_policy_library.h"

#include <windows.h>

#include <memory>

namespace ksidle::hold {

// The power source as the module in this process judges it: the library's word where it gives
// one, else GetSystemPowerStatus's, as SYSTEM_POWER_STATUS's ACLineStatus: 1 mains, 0 battery,
// anything else not known.
class PowerSourceReader {
public:
    // Registers for the library's notifications where it has them.
    PowerSourceReader();
    PowerSourceReader(const PowerSourceReader&) = delete;
    PowerSourceReader& operator=(const PowerSourceReader&) = delete;

    BYTE LineStatus() const;

private:
    tools::PowerPolicyLibrary m_library;
    std::unique_ptr<PowerNotifications> m_notifications; // ended before the library goes
};

} // namespace ksidle::hold
