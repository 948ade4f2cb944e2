#pragma once

#include "power_policy_api.h"
#include "unique_resource.h"

#include <windows.h>

#include <string>

// The system's power-policy library in a companion program: loaded from the system folder and
// bound into the module's own table, once for the whole program, so that the program reads and
// writes the schemes with the helpers that the module uses.
namespace ksidle::tools {

class PowerPolicyLibrary {
public:
    PowerPolicyLibrary() = default;
    PowerPolicyLibrary(const PowerPolicyLibrary&) = delete;
    PowerPolicyLibrary& operator=(const PowerPolicyLibrary&) = delete;

    // Loads it as the module does and binds each of the ten that it has; false, and why in
    // `error`, when it cannot be loaded.
    bool Load(std::string& error);
    // True when it has all ten, as the module needs them to hold at all; otherwise `error` names
    // those that it lacks.
    bool ServesTheModule(std::string& error) const;
    // Load, then ServesTheModule: the library bound as the module binds it.
    bool Open(std::string& error);

    // Each entry point that it has; all ten once it serves the module.
    const PowerPolicyApi& Api() const { return m_api; }
    // The optional entry points that it has, beside the ten.
    const OptionalPowerPolicyApi& OptionalApi() const { return m_optionalApi; }
    // For what only the simulated library exports beside the ten; null until loaded.
    HMODULE Module() const { return m_library.get(); }

private:
    UniqueModule m_library;
    PowerPolicyApi m_api;
    OptionalPowerPolicyApi m_optionalApi;
};

// "PowrProf.dll has no entry point PowerEnumerate: this system's power-policy library cannot
// serve", for one name or several separated by ", ".
std::string CannotServeText(const std::string& missing);

} // namespace ksidle::tools
