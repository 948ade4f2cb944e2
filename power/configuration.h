#pragma once

#include "idle_settings.h"

// The configuration key of the power manager, under HKEY_LOCAL_MACHINE.
namespace ksidle {

constexpr wchar_t kConfigurationKey[] = L"Software\\Ambrel\\IDLE_Monitor";

// Reads the ten values over ac and dc the way the manager does: a value that is missing or
// longer than four bytes takes its default, one of another type lands as it is. False, with
// nothing touched, when the key cannot be opened.
bool ReadConfiguration(ProcessorIdleSettings& ac, ProcessorIdleSettings& dc);

} // namespace ksidle
