#include "power_policy_library.h"

#include "power_policy_binding.h"
#include "program_support.h"

namespace ksidle::tools {
namespace {

// "PowerWriteACValueIndex, PowerWriteDCValueIndex": those of the ten that `api` lacks.
std::string MissingEntryPoints(const PowerPolicyApi& api) {
    std::string missing;
    const auto note = [&](bool bound, const char* name) {
        if (!bound)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
#define POWER_POLICY_ENTRY(name) note(api.name != nullptr, #name);
#include "power_policy_entry_points.inc"
    return missing;
}

} // namespace

bool PowerPolicyLibrary::Load(std::string& error) {
    // The system folder only, as the module loads it.
    m_library.reset(LoadPowerPolicyLibrary());
    if (!m_library) {
        error = "the power-policy library PowrProf.dll cannot be loaded: " +
                ErrorCodeText(GetLastError());
        return false;
    }
    BindFoundPowerPolicyApi(m_library.get(), m_api);
    BindOptionalPowerPolicyApi(m_library.get(), m_optionalApi);
    return true;
}

bool PowerPolicyLibrary::ServesTheModule(std::string& error) const {
    const std::string missing = MissingEntryPoints(m_api);
    if (missing.empty())
        return true;
    error = CannotServeText(missing);
    return false;
}

bool PowerPolicyLibrary::Open(std::string& error) {
    return Load(error) && ServesTheModule(error);
}

std::string CannotServeText(const std::string& missing) {
    return std::string("PowrProf.dll has no entry point") +
           (missing.find(',') == std::string::npos ? " " : "s ") + missing +
           ": this system's power-policy library cannot serve";
}

} // namespace ksidle::tools
