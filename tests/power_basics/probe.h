#pragma once

#include "pwr_manager_tool.h"
#include "record_printers.h"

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
