#pragma once

#include "text.h"

#include <windows.h>

#include <string>
#include <vector>

// The pieces that events put into their insertion strings, in the words of docs/events.md.
namespace ksidle {

// "C:\Program Files\Host\host.exe (process 1234)": the process that reports.
std::wstring ThisProcessText();

// "Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}" as the tools print a scheme, or the GUID
// alone when its name is not known.
std::wstring SchemeText(const GUID& scheme, const std::wstring& name = {});

// The parts one after the other, with separator between them.
std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator = L"; ");

} // namespace ksidle
