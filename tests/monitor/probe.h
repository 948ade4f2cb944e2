/*
 * Gives tests access to the manager's internal state and makes failed GoogleTest comparisons
 * readable. The accessors return references for structured state, so what a test holds follows
 * later refreshes and dangles once the manager is destroyed; a test that needs a before-picture
 * must copy it. The record printer delegates its AC and DC parts to the settings printer.
 */
#pragma once

#include "pwr_manager_tool.h"

#include <ostream>

// Reaches the manager's private members for this group's tests.
class PwrManagerToolProbe {
public:
    static const SchemeRecord& Applied(const PwrManagerTool& m) { return m.m_applied; }
    static bool Stopped(const PwrManagerTool& m) { return m.m_stopped; }
    static const SchemeSnapshot& Current(const PwrManagerTool& m) { return m.m_current; }
    static const SchemeSnapshot& Previous(const PwrManagerTool& m) { return m.m_previous; }
    static const ProcessorIdleSettings& ConfiguredAc(const PwrManagerTool& m) {
        return m.m_configuredAc;
    }
    static const ProcessorIdleSettings& ConfiguredDc(const PwrManagerTool& m) {
        return m.m_configuredDc;
    }
    static HMODULE Library(const PwrManagerTool& m) { return m.m_hPowrProf_DllHandle; }
    static BYTE LineStatus(const PwrManagerTool& m) { return m.m_powerStatus.ACLineStatus; }
    // Mutable on purpose: tests replace or null single function pointers here after construction.
    static PowerPolicyApi& Api(PwrManagerTool& m) { return m.m_api; }
    static HANDLE Thread(const PwrManagerTool& m) { return m.m_hMonitorThread; }
    static HANDLE StopEvent(const PwrManagerTool& m) { return m.m_hStopEvent; }
};

// Fields print in declaration order, so the output matches brace initialisers such as {50000, 40,
// 40, 0, 0}.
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
