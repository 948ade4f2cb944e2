#include "deep_idle_meter.h"

#include "module_path.h"

#include <utility>

namespace ksidle::hold {

std::unique_ptr<DeepIdleMeter> OpenDeepIdleMeter(const tools::PowerPolicyLibrary& library,
                                                 std::string& error) {
    // The library the module binds, from the system folder: the simulated one has a model. The
    // model keeps a reference of its own to it.
    if (library.Module() != nullptr)
        if (UniqueModule model{ReferenceModuleAt(library.Module())})
            if (std::unique_ptr<DeepIdleMeter> meter = OpenModelMeter(std::move(model)))
                return meter;
    return OpenCounterMeter(error);
}

} // namespace ksidle::hold
