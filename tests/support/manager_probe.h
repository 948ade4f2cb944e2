#pragma once

#include "configuration.h"
#include "pwr_manager_tool.h"
#include "record_printers.h"

// Reaches the manager's private members for the tests: one probe for every test group, since
// the manager befriends this one class.
class PwrManagerToolProbe {
public:
    static const SchemeRecord& Applied(const PwrManagerTool& m) { return m.m_applied; }
    static bool Stopped(const PwrManagerTool& m) { return m.m_stopped; }
    static const SchemeSnapshot& Current(const PwrManagerTool& m) { return m.m_current; }
    static const SchemeSnapshot& Previous(const PwrManagerTool& m) { return m.m_previous; }
    static ProcessorIdleSettings& ConfiguredAc(PwrManagerTool& m) { return m.m_configuredAc; }
    static const ProcessorIdleSettings& ConfiguredAc(const PwrManagerTool& m) {
        return m.m_configuredAc;
    }
    static ProcessorIdleSettings& ConfiguredDc(PwrManagerTool& m) { return m.m_configuredDc; }
    static const ProcessorIdleSettings& ConfiguredDc(const PwrManagerTool& m) {
        return m.m_configuredDc;
    }
    static ValueMask OptInConfigured(const PwrManagerTool& m) { return m.m_optInConfigured; }
    static HMODULE Library(const PwrManagerTool& m) { return m.m_hPowrProf_DllHandle; }
    static BYTE LineStatus(const PwrManagerTool& m) { return m.m_powerStatus.ACLineStatus; }
    static PowerPolicyApi& Api(PwrManagerTool& m) { return m.m_api; }
    static const PowerPolicyApi& Api(const PwrManagerTool& m) { return m.m_api; }
    static const OptionalPowerPolicyApi& OptionalApi(const PwrManagerTool& m) {
        return m.m_optionalApi;
    }
    static OptionalPowerPolicyApi& OptionalApi(PwrManagerTool& m) { return m.m_optionalApi; }
    static HANDLE Thread(const PwrManagerTool& m) { return m.m_hMonitorThread; }
    static HANDLE StopEvent(const PwrManagerTool& m) { return m.m_hStopEvent; }
    static bool Bind(PwrManagerTool& m) { return m.BindPowerPolicy(); }
    static void Unbind(PwrManagerTool& m) { m.UnbindPowerPolicy(); }
    static void Load(PwrManagerTool& m) { m.LoadConfiguration(); }
};
