#pragma once

#include <windows.h>

// Counts this program's calls of the registry functions that change a value (RegSetValueExW,
// RegDeleteValueW) while it lives, by pointing the program's import table entries for them at
// counting stand-ins. The power manager is linked into the program, so every registry write of
// its own goes through these entries.
namespace ksidle::bench {

class RegistryWriteCounter {
public:
    // Throws std::runtime_error when the program does not import both.
    RegistryWriteCounter();
    ~RegistryWriteCounter();
    RegistryWriteCounter(const RegistryWriteCounter&) = delete;
    RegistryWriteCounter& operator=(const RegistryWriteCounter&) = delete;

    DWORD Count() const;
    void Clear();
};

} // namespace ksidle::bench
