#pragma once

class PwrManagerTool;

// A power manager's whole hold, from its creation to its deletion, for whoever starts and ends
// holds: the first and last plug-in, or the running plug-ins' thread.
namespace ksidle {

// Makes a power manager; may throw or return null.
using NewManager = PwrManagerTool* (*)();

// Makes a manager, which reads the configuration and the schemes now, writes the configured
// values and starts its monitor thread. Any failure to get a manager throws std::bad_alloc; a
// start that throws leaves no manager behind.
PwrManagerTool* StartHeldManager(NewManager make);

// Joins the monitor thread, gives the values back and deletes the manager.
void StopHeldManager(PwrManagerTool* manager);

} // namespace ksidle
