#pragma once

#include "hold_record.h"

#include <string>

// Who holds: processes told apart by id and creation time, and the machine they run on.
namespace ksidle {

HolderId CurrentHolder();

// The current process's entry as it joins a scheme now, writing 'written'.
HolderEntry CurrentHolderEntry(const SchemeValues& written);

// A process is a holder only while it keeps its mark: an event named after its id and creation
// time, which the system removes when the process ends. It is made before the process first
// enters the journal and kept for as long as the module stays loaded (it unloads only when it
// holds nothing). False when the mark cannot be made: then the process must not enter the journal.
bool MarkThisProcessAsHolder();

// The mark's name: Local\Ambrel.IDLE_Monitor.Holder.<id>.<creation time>.
std::wstring HolderMarkName(const HolderId& holder);

enum class Liveness { Alive, Gone };

// A holder is alive while its mark is there. A process without one is no holder, whether it
// ended (whatever its exit code, and however many handles to it others keep), its id was handed
// to a later process, or it never held (a stale or made-up record): its entries are a gone
// holder's. A mark that is there but cannot be opened counts: a live holder must never be taken
// for dead.
Liveness HolderLiveness(const HolderId& holder);

// Derived from the machine's installation GUID (the computer name where it cannot be read).
MachineId ThisMachine();

// The machine as braced GUID text, the name of its journal key.
std::wstring MachineKeyName(const MachineId& machine);

} // namespace ksidle
