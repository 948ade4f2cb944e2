#pragma once

#include "pwr_manager_tool.h"
#include "record_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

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

// An unbound manager writes nothing into `scheme`, leaves a record as it is and traces nothing,
// not even the null-GUID restore.
inline void ExpectInertWhileUnbound(PwrManagerTool& manager, ksidle::test::TraceRecorder& traces,
                                    const GUID& scheme) {
    traces.Clear();
    SchemeRecord record;
    record.schemeGuid = scheme;
    const SchemeRecord before = record;
    manager.ApplySettings(record, true);
    EXPECT_EQ(record, before);
    manager.RestoreSettings(record, true);
    manager.RestoreSettings(SchemeRecord{}, true);
    EXPECT_TRUE(traces.Texts().empty());
}
