#pragma once

#include <windows.h>

// Writes (TRUE) or removes (FALSE) the COM server entries of every class-table entry.
HRESULT WINAPI AMovieDllRegisterServer2(BOOL doRegister);

namespace ksidle::registration {

// Deletes `name` below `parent` with all its subkeys, depth first. An absent key is no error;
// the first key that cannot be deleted ends the walk with its error.
LSTATUS DeleteKeyTree(HKEY parent, const wchar_t* name);

} // namespace ksidle::registration
