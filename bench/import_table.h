#pragma once

#include <windows.h>

// A module's import table: the slot through which the module calls an imported function, so
// that a stand-in can take the function's place for the module's calls.
namespace ksidle::bench {

// The slot through which `module` calls `name`; null when it does not import it by name.
ULONG_PTR* ImportSlot(HMODULE module, const char* name);

// Writes `value` into the slot and hands back what was there; false when the slot cannot be
// made writable.
bool ExchangeSlot(ULONG_PTR* slot, ULONG_PTR value, ULONG_PTR& old);

} // namespace ksidle::bench
