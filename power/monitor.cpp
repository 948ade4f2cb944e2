#include "pwr_manager_tool.h"
void PwrManagerTool::StartMonitor(const ProcessorIdleSettings*, const ProcessorIdleSettings*) {}
void PwrManagerTool::StopMonitor() {}
void PwrManagerTool::CheckForChanges() {}
