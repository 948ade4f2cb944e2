#pragma once

class PwrManagerTool;

namespace ksidle {

// Makes the power manager for the first plug-in. Tests stand in for it to make that fail; the
// shipped module never changes it. It may throw or return null.
using PowerManagerFactory = PwrManagerTool* (*)();

PwrManagerTool* NewPowerManager();

PowerManagerFactory& PluginPowerManagerFactory();

} // namespace ksidle
