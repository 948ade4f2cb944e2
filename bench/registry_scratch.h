#pragma once

#include "program_support.h"

#include <windows.h>

#include <string>

// Points HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER of this process at empty keys below the real
// HKEY_CURRENT_USER while it lives, and deletes them afterwards. The module then creates its
// configuration with the defaults, as on a machine that has none, and keeps its hold journal
// where no other program of the Wine prefix (the tests run beside the benchmark) meets it; the
// machine's own keys are neither read nor changed.
namespace ksidle::bench {

class RegistryScratch {
public:
    RegistryScratch()
        : m_machine(HKEY_LOCAL_MACHINE, Path(L"")), m_user(HKEY_CURRENT_USER, Path(L"user-")) {}

private:
    static std::wstring Path(const wchar_t* kind) {
        return L"Software\\ksidle-bench\\" + std::wstring(kind) +
               std::to_wstring(GetCurrentProcessId());
    }

    // In this order: the user key is made below the real HKEY_CURRENT_USER, and is gone again
    // before the machine key is deleted from there.
    tools::PredefinedKeyOverride m_machine;
    tools::PredefinedKeyOverride m_user;
};

} // namespace ksidle::bench
