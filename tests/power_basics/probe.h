#pragma once

#include "pwr_manager_tool.h"

#include <ostream>
#include <vector>

// Reaches the manager's private members for this group's tests.
class PwrManagerToolProbe {
public:
    static ProcessorIdleSettings& ConfiguredAc(PwrManagerTool& m) { return m.m_configuredAc; }
    static ProcessorIdleSettings& ConfiguredDc(PwrManagerTool& m) { return m.m_configuredDc; }
    static HMODULE Library(const PwrManagerTool& m) { return m.m_hPowrProf_DllHandle; }
    static const PowerPolicyApi& Api(const PwrManagerTool& m) { return m.m_api; }
    static HANDLE StopEvent(const PwrManagerTool& m) { return m.m_hStopEvent; }
    static bool Bind(PwrManagerTool& m) { return m.BindPowerPolicy(); }
    static void Unbind(PwrManagerTool& m) { m.UnbindPowerPolicy(); }
    static void Load(PwrManagerTool& m) { m.LoadConfiguration(); }
};

// The ten entry points in binding order, as generic pointers, for "all bound"/"all null" checks.
inline std::vector<const void*> EntryPoints(const PowerPolicyApi& api) {
    return {reinterpret_cast<const void*>(api.PowerSetActiveScheme),
            reinterpret_cast<const void*>(api.PowerGetActiveScheme),
            reinterpret_cast<const void*>(api.PowerEnumerate),
            reinterpret_cast<const void*>(api.PowerReadACValueIndex),
            reinterpret_cast<const void*>(api.PowerReadDCValueIndex),
            reinterpret_cast<const void*>(api.PowerReadACValue),
            reinterpret_cast<const void*>(api.PowerReadDCValue),
            reinterpret_cast<const void*>(api.PowerReadFriendlyName),
            reinterpret_cast<const void*>(api.PowerWriteACValueIndex),
            reinterpret_cast<const void*>(api.PowerWriteDCValueIndex)};
}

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
