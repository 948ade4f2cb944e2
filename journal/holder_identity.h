#pragma once

#include "hold_record.h"

#include <string>

// Who holds: processes told apart by id and creation time, and the machine they run on.
namespace ksidle {

HolderId CurrentHolder();

// The current process's entry as it joins a scheme now, writing 'written'.
HolderEntry CurrentHolderEntry(const SchemeValues& written);

enum class Liveness { Alive, Gone };

// A holder is gone only when its process is known to have ended, or its id now belongs to a
// process started at another time. A process that cannot be looked at (another user's, say)
// counts as alive: a live holder must never be taken for dead.
Liveness HolderLiveness(const HolderId& holder);

// Derived from the machine's installation GUID (the computer name where it cannot be read).
MachineId ThisMachine();

// The machine as braced GUID text, the name of its journal key.
std::wstring MachineKeyName(const MachineId& machine);

} // namespace ksidle
