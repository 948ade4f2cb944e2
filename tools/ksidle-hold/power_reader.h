#pragma once

#include "idle_settings.h"
#include "power_policy_library.h"
#include "scheme_values.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace ksidle::hold {

// Reads schemes and their idle values through the power-policy library that the tool binds,
// independently of the module under test.
class PowerReader {
public:
    // Reads through `library`, which stays loaded while this reads; false, and why in `error`,
    // when the library lacks what reading needs.
    bool Open(const tools::PowerPolicyLibrary& library, std::string& error);

    std::optional<GUID> ActiveScheme() const;
    std::vector<GUID> Schemes() const;
    std::string FriendlyName(const GUID& scheme) const; // UTF-8
    // The values the module holds: every value that is not opt-in, and the opt-in ones in optIn
    // (configured). Only those are read; any other value reads as `configured`'s, so that it
    // never shows as a difference.
    void ReadHeldValues(ValueMask optIn, const SchemeValues& configured);
    // notHeld, when given, receives the values not read: the opt-in values not configured, and
    // the configured ones that the scheme does not carry (their read failed). Nothing when a
    // value held always cannot be read.
    std::optional<SchemeValues> Read(const GUID& scheme, ValueMask* notHeld = nullptr) const;
    // As Read, of the values in `values` (ValueBit) whatever the module holds: those of a
    // journal record.
    std::optional<SchemeValues> ReadValues(const GUID& scheme, ValueMask values,
                                           ValueMask* unread = nullptr) const;
    // The values in effect, where the library can tell: the simulated one exports a call for
    // them. None on Windows, where no public call reads them.
    bool TellsValuesInEffect() const { return m_readInEffect != nullptr; }
    std::optional<SchemeValues> ReadInEffect() const;
    // The held values that a Windows policy overrides (bits as ValueBit gives them); nothing
    // when the library cannot tell.
    std::optional<ValueMask> PolicyOverrides() const;

private:
    ValueMask m_optIn = 0;
    SchemeValues m_configured;
    const PowerPolicyApi* m_api = nullptr;
    const OptionalPowerPolicyApi* m_optionalApi = nullptr;
    // The simulated library's SimGetValueInEffect.
    BOOL(WINAPI* m_readInEffect)(const GUID* setting, BOOL ac, DWORD* value) = nullptr;
};

} // namespace ksidle::hold
