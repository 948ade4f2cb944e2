#pragma once

#include "text.h"

#include <windows.h>

#include <string>
#include <vector>

// The pieces that events put into their insertion strings, in the words the README uses.
namespace ksidle {

// "C:\Program Files\Host\host.exe (process 1234)": the process that reports.
std::wstring ThisProcessText();

// "{GUID}" or "\"Balanced\" {GUID}" when the scheme's name is known (in the ANSI code page).
std::wstring SchemeText(const GUID& scheme, const std::string& friendlyName = {});

// "5 (Access is denied.)": the system's own text of a Win32 error, where it has one.
std::wstring ErrorText(DWORD error);

// The parts one after the other, with separator between them.
std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator = L"; ");

} // namespace ksidle
