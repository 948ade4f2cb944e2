#pragma once

#include "power_policy_library.h"
#include "sim_client.h"

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The simulated machine of this Wine prefix, seen through the system's PowrProf.dll: the
// simulated library installed there, with its schemes in the prefix's shared store.
namespace ksidle::simpower {

struct SchemeEntry {
    GUID id{};
    std::wstring name;
};

class SimulatedMachine {
public:
    // Loads the system's library. On failure `error` says why this prefix is no simulated
    // machine.
    bool Open(std::string& error);

    const sim::SimClient& client() const { return *m_client; }

    // In enumeration order.
    std::vector<SchemeEntry> Schemes() const;
    std::optional<GUID> Active() const;
    // A value of each setting, in the settings' order; none where the scheme does not carry
    // the setting (simpower drop).
    using StoredValues = std::array<std::optional<DWORD>, kSimSettingCount>;
    StoredValues Values(const GUID& scheme, bool ac) const;
    // The values in effect: the active scheme's at its last activation, none for a setting it
    // did not carry then. None at all when nothing was activated since the schemes were
    // emptied.
    std::optional<StoredValues> ValuesInEffect(bool ac) const;

    // A GUID (braced or not, any case) or a friendly name (any case); on failure `error` says
    // what is wrong.
    std::optional<SchemeEntry> Find(const std::wstring& text, std::string& error) const;

private:
    std::wstring FriendlyName(const GUID& scheme) const;

    // What every program reads the schemes through; the client drives the simulation itself.
    tools::PowerPolicyLibrary m_library;
    std::unique_ptr<sim::SimClient> m_client;
};

} // namespace ksidle::simpower
