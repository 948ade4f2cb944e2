#include "pwr_manager_tool.h"
void PwrManagerTool::PwrTrace(const char*) {}
