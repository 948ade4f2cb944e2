#include "pwr_manager_tool.h"

#include "hold_events.h"
#include "idle_setting_table.h"
#include "seams.h"

PwrManagerTool::PwrManagerTool() {
    PwrTrace("***%%%%%%**** Create PwrManagerTool *****");
    m_configuredAc = ksidle::ConfiguredDefaults();
    m_configuredDc = ksidle::ConfiguredDefaults();
    // A failed status read leaves zeros: ACLineStatus 0 reads as battery.
    ZeroMemory(&m_powerStatus, sizeof m_powerStatus);
    ksidle::Seams().getSystemPowerStatus(&m_powerStatus);

    // The reading only finds; what an administrator has to act on is told from here.
    ksidle::ReportConfigurationFindings(LoadConfiguration());
    if (!BindPowerPolicy())
        return; // no library at all: empty snapshots and no stop event
    try {
        // Also when an entry point was missing: then this returns at once and m_current stays
        // empty.
        RefreshSnapshot();
        m_previous = m_current;
    } catch (...) {
        // No destructor runs for a constructor that throws: give the library back here.
        UnbindPowerPolicy();
        throw;
    }
    m_hStopEvent = ksidle::Seams().createEvent(nullptr, FALSE, FALSE, nullptr);
}

PwrManagerTool::~PwrManagerTool() {
    UnbindPowerPolicy();
    PwrTrace("***%%%%%%**** Delete PwrManagerTool *****");
    if (m_hStopEvent != nullptr)
        CloseHandle(m_hStopEvent);
}
