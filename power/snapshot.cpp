#include "pwr_manager_tool.h"
std::string PwrManagerTool::RefreshSnapshot() { return {}; }
bool SnapshotsEqual(const SchemeSnapshot&, const SchemeSnapshot&) { return true; }
