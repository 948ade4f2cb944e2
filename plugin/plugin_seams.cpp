#include "plugin_seams.h"

#include "pwr_manager_tool.h"

namespace ksidle {

PwrManagerTool* NewPowerManager() {
    return new PwrManagerTool;
}

PowerManagerFactory& PluginPowerManagerFactory() {
    static PowerManagerFactory factory = &NewPowerManager;
    return factory;
}

} // namespace ksidle
