#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

// The events of the "ksidle" source in the Application log: one entry per message of
// messages.mc, whose ids and insertion strings these are. A normal hold reports none of them:
// each is something an administrator has to act on.
namespace ksidle {

constexpr wchar_t kEventSourceName[] = L"ksidle";

enum Event : std::size_t {
    kValuesGivenBack,
    kHoldWritesRefused,
    kConfigurationValuesNotUsed,
    kConfigurationValuesOutOfRange,
    kConfigurationKeyUnreadable,
    kJournalUnusable,
    kPolicyOverridesHeldValues,
    kValueChangedBack,
    kEventCount
};

struct EventInfo {
    DWORD id;         // the message's id, the event id the log shows
    WORD type;        // EVENTLOG_ERROR_TYPE or EVENTLOG_WARNING_TYPE
    WORD insertions;  // how many strings the message takes, %1 to %n
    const char* name; // for the programs' and tests' messages
};

constexpr std::array<EventInfo, kEventCount> kEvents = {{
    {1000, EVENTLOG_WARNING_TYPE, 5, "values given back for a holder that has gone"},
    {1001, EVENTLOG_ERROR_TYPE, 3, "the power-policy library refused a hold's writes"},
    {1002, EVENTLOG_WARNING_TYPE, 3, "configuration values not used"},
    {1003, EVENTLOG_WARNING_TYPE, 3, "configuration values out of range"},
    {1004, EVENTLOG_WARNING_TYPE, 3, "configuration or policy key unreadable"},
    {1005, EVENTLOG_WARNING_TYPE, 3, "hold journal unusable"},
    {1006, EVENTLOG_WARNING_TYPE, 2, "held values overridden by Windows policy"},
    {1007, EVENTLOG_WARNING_TYPE, 5, "a held value keeps being set back"},
}};

} // namespace ksidle
