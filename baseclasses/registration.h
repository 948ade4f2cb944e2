#pragma once

#include <windows.h>

#include <string>

// Writes (TRUE) or removes (FALSE) the COM server entries of every class-table entry.
HRESULT WINAPI AMovieDllRegisterServer2(BOOL doRegister);

namespace ksidle::registration {

// Room for the longest path Windows allows.
constexpr DWORD kLongPathCapacity = 32768;

// The full path of `module`, read into a buffer of `capacity` characters. A path that does not
// fit fails with HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) rather than being cut short.
HRESULT ModuleFilePath(HMODULE module, DWORD capacity, std::wstring& path);

// Deletes `name` below `parent` with all its subkeys, depth first. An absent key is no error;
// the first key that cannot be deleted ends the walk with its error.
LSTATUS DeleteKeyTree(HKEY parent, const wchar_t* name);

} // namespace ksidle::registration
