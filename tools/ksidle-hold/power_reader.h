#pragma once

#include "idle_settings.h"
#include "scheme_values.h"
#include "unique_resource.h"

#include <windows.h>
#include "power_policy_api.h" // for powrprof.h, which must be included once only

#include <optional>
#include <string>
#include <vector>

namespace ksidle::hold {

// Reads schemes and their idle values through the system's power-policy library, independently
// of the module under test.
class PowerReader {
public:
    // Loads the library; on failure says why in `error`.
    bool Open(std::string& error);

    std::optional<GUID> ActiveScheme() const;
    std::vector<GUID> Schemes() const;
    std::string FriendlyName(const GUID& scheme) const; // UTF-8
    std::optional<SchemeValues> Read(const GUID& scheme) const;
    // The values in effect, where the library can tell: the simulated one exports a call for
    // them. None on Windows, where no public call reads them.
    bool TellsValuesInEffect() const { return m_readInEffect != nullptr; }
    std::optional<SchemeValues> ReadInEffect() const;

private:
    UniqueModule m_library;
    decltype(&::PowerGetActiveScheme) m_getActive = nullptr;
    decltype(&::PowerEnumerate) m_enumerate = nullptr;
    decltype(&::PowerReadACValueIndex) m_readAc = nullptr;
    decltype(&::PowerReadDCValueIndex) m_readDc = nullptr;
    decltype(&::PowerReadFriendlyName) m_readName = nullptr;
    // The simulated library's SimGetValueInEffect.
    BOOL(WINAPI* m_readInEffect)(const GUID* setting, BOOL ac, DWORD* value) = nullptr;
};

} // namespace ksidle::hold
