#include "pwr_manager_tool.h"
bool PwrManagerTool::BindPowerPolicy() { return false; }
void PwrManagerTool::UnbindPowerPolicy() {}
void PwrManagerTool::ApplySettings(SchemeRecord&, bool) {}
void PwrManagerTool::RestoreSettings(const SchemeRecord&, bool) {}
std::string PwrManagerTool::FormatGuid(GUID) { return {}; }
