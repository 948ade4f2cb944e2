#pragma once

#include <string>

// Why the loader most likely refused a file as a module, told from the file itself: the loader's
// own error says as little as "not a valid Win32 application" for a module of the other
// architecture and for a text alike.
namespace ksidle::tools {

// "it is a 32-bit module, and this program is 64-bit: ...", or empty when the file looks like a
// module this process could load (then a DLL it needs may be missing, or its code refused).
std::string LoadFailureCause(const std::wstring& path);

} // namespace ksidle::tools
