#include "held_manager.h"

#include "pwr_manager_tool.h"
#include "without_exceptions.h"

#include <new>

namespace ksidle {

PwrManagerTool* MakeHeldManager(NewManager make) {
    PwrManagerTool* manager = nullptr;
    try {
        manager = make();
    } catch (...) {
        throw std::bad_alloc();
    }
    if (manager == nullptr)
        throw std::bad_alloc();
    return manager;
}

void StartHold(PwrManagerTool* manager, bool holdOnBattery) {
    manager->HoldOnBattery(holdOnBattery);
    manager->StartMonitor(nullptr, nullptr);
    manager->StartMonitorThread();
}

PwrManagerTool* StartHeldManager(NewManager make, bool holdOnBattery) {
    PwrManagerTool* const manager = MakeHeldManager(make);
    try {
        StartHold(manager, holdOnBattery);
    } catch (...) {
        StopHeldManager(manager);
        throw;
    }
    return manager;
}

// The thread is joined outside any guard: deleting the manager while its thread may still run
// would be a use-after-free, so a failure there must not be swallowed. Giving the values back
// may fail; the manager is deleted all the same.
void StopHeldManager(PwrManagerTool* manager) {
    manager->StopMonitorThread();
    CallWithoutExceptions([manager] { manager->StopMonitor(); });
    delete manager;
}

} // namespace ksidle
