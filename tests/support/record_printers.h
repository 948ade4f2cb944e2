#pragma once

#include "idle_setting_table.h"
#include "pwr_manager_tool.h"

#include <ostream>

// Readable failure messages for the manager's records (found by argument-dependent lookup, so
// they live beside the records in the global namespace).
inline void PrintTo(const ProcessorIdleSettings& s, std::ostream* os) {
    const char* separator = "{";
    for (const ksidle::IdleSettingInfo& setting : ksidle::kIdleSettings) {
        *os << separator << s.*setting.field;
        separator = ", ";
    }
    *os << "}";
}

inline void PrintTo(const SchemeRecord& r, std::ostream* os) {
    *os << PwrManagerTool::FormatGuid(r.schemeGuid) << " \"" << r.friendlyName << "\" ac ";
    PrintTo(r.acSettings, os);
    *os << " dc ";
    PrintTo(r.dcSettings, os);
    *os << (r.isActive ? " active" : "");
}
