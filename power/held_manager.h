#pragma once

class PwrManagerTool;

// A power manager's whole hold, from its creation to its deletion, for whoever starts and ends
// holds: the first and last plug-in, or the running plug-ins' thread.
namespace ksidle {

// Makes a power manager; may throw or return null.
using NewManager = PwrManagerTool* (*)();

// Makes a manager, which reads the configuration and the schemes now. Any failure to get one
// throws std::bad_alloc.
PwrManagerTool* MakeHeldManager(NewManager make);

// Writes the configured values and starts the manager's monitor thread; holdOnBattery false:
// nothing is held while the machine runs on battery. When it throws, the manager is left to the
// caller to stop.
void StartHold(PwrManagerTool* manager, bool holdOnBattery);

// Both: a manager that holds. A start that throws leaves no manager behind.
PwrManagerTool* StartHeldManager(NewManager make, bool holdOnBattery);

// Joins the monitor thread, gives the values back and deletes the manager.
void StopHeldManager(PwrManagerTool* manager);

} // namespace ksidle
