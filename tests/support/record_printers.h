#pragma once

#include "pwr_manager_tool.h"

#include <ostream>

// Readable failure messages for the manager's records (found by argument-dependent lookup, so
// they live beside the records in the global namespace).
inline void PrintTo(const ProcessorIdleSettings& s, std::ostream* os) {
    *os << "{" << s.idleTimeCheck << ", " << s.demoteThreshold << ", " << s.promoteThreshold << ", "
        << s.idleDisable << ", " << s.idleThresholdScaling << "}";
}

inline void PrintTo(const SchemeRecord& r, std::ostream* os) {
    *os << PwrManagerTool::FormatGuid(r.schemeGuid) << " \"" << r.friendlyName << "\" ac ";
    PrintTo(r.acSettings, os);
    *os << " dc ";
    PrintTo(r.dcSettings, os);
    *os << (r.isActive ? " active" : "");
}
