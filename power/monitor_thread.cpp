#include "pwr_manager_tool.h"
HRESULT PwrManagerTool::StartMonitorThread() { return S_OK; }
void PwrManagerTool::StopMonitorThread() {}
DWORD WINAPI PwrManagerTool::MonitorThreadProc(LPVOID) { return 0; }
