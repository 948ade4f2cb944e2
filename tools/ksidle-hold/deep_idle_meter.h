#pragma once

#include "power_policy_library.h"
#include "unique_resource.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace ksidle::hold {

// Measures the share of time the processors spend in idle states deeper than C1 over one
// period: from Start to Finish.
class DeepIdleMeter {
public:
    virtual ~DeepIdleMeter() = default;

    // Where the figures come from, as the tool names it: "the processor performance counters".
    virtual const char* Source() const = 0;
    // Begins a period; false, and why in `error`, when the figures cannot be read.
    virtual bool Start(std::string& error) = 0;
    // Ends the period begun last: the share in percent (0 to 100), or nothing and why.
    virtual std::optional<double> Finish(std::string& error) = 0;
};

// The processors' own counters (PDH): % C2 Time and % C3 Time of \Processor Information(_Total),
// or of \Processor(_Total) where that object lacks them. Nothing, and why in `error`, when the
// counters cannot be read.
std::unique_ptr<DeepIdleMeter> OpenCounterMeter(std::string& error);

// The model of the simulated power-policy library `library`, which exports SimGetDeepIdleShare;
// nothing when it has no model. Keeps the library loaded while it lives.
std::unique_ptr<DeepIdleMeter> OpenModelMeter(UniqueModule library);

// The simulated library's model where `library`, the power-policy library that this process
// binds, has one (the platform's has none), else the counters; nothing, and why, when neither
// can be read.
std::unique_ptr<DeepIdleMeter> OpenDeepIdleMeter(const tools::PowerPolicyLibrary& library,
                                                 std::string& error);

} // namespace ksidle::hold
