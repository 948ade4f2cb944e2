#include "deep_idle_meter.h"

#include "power_policy_binding.h"

namespace ksidle::hold {

std::unique_ptr<DeepIdleMeter> OpenDeepIdleMeter(std::string& error) {
    // The library the module binds, from the system folder: the simulated one has a model.
    if (UniqueModule library{LoadPowerPolicyLibrary()})
        if (std::unique_ptr<DeepIdleMeter> model = OpenModelMeter(std::move(library)))
            return model;
    return OpenCounterMeter(error);
}

} // namespace ksidle::hold
