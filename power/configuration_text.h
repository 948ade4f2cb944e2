#pragma once

#include "idle_setting_table.h"

#include <windows.h>

#include <string>

// How a finding of the configuration's reading is worded, alike in the Event Log and in
// ksidle-hold, so that an administrator reads one text in both.
namespace ksidle {

// "0 to 100", "0 or 1", "1 or more": the numbers a setting takes.
std::string RangeText(const ValueRange& range);

// "REG_SZ", or "value of type 12" for a type of no name.
std::string TypeText(DWORD type);

// "1 byte", "6 bytes".
std::string SizeText(DWORD size);

// " (64-bit view)" or " (32-bit view)": the registry view that this process, and so the module in
// it, reads the configuration key in (a 32-bit process on 64-bit Windows reads the 32-bit one);
// empty where there is only one.
std::string RegistryViewText();
// The same of the policy key, which every process reads in the 64-bit view.
std::string PolicyViewText();

} // namespace ksidle
