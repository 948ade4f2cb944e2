// Deep idle as the simulated power-policy library models it from the values in effect.
#include "deep_idle_meter.h"

#include "proc_address.h"

#include <utility>

namespace ksidle::hold {
namespace {

// The simulated library's SimGetDeepIdleShare: hundredths of a percent.
using ShareFunction = BOOL(WINAPI*)(DWORD* hundredthsOfPercent);

constexpr double kHundredthsPerPercent = 100.0;

class ModelMeter : public DeepIdleMeter {
public:
    ModelMeter(UniqueModule library, ShareFunction share)
        : m_library(std::move(library)), m_share(share) {}

    const char* Source() const override { return "the simulated library's model"; }

    bool Start(std::string& error) override {
        const std::optional<double> share = Share(error);
        m_atStart = share.value_or(0.0);
        return share.has_value();
    }

    // The model answers for the moment it is asked: a period's figure is the mean of its two
    // ends, which are the same while nothing changes the values in effect.
    std::optional<double> Finish(std::string& error) override {
        const std::optional<double> share = Share(error);
        if (!share)
            return std::nullopt;
        return (m_atStart + *share) / 2;
    }

private:
    std::optional<double> Share(std::string& error) const {
        DWORD hundredths = 0;
        if (!m_share(&hundredths)) {
            error = "the simulated library's model has no values in effect to model deep idle "
                    "from (no scheme was activated since its schemes were emptied)";
            return std::nullopt;
        }
        return hundredths / kHundredthsPerPercent;
    }

    UniqueModule m_library;
    ShareFunction m_share;
    double m_atStart = 0.0;
};

} // namespace

std::unique_ptr<DeepIdleMeter> OpenModelMeter(UniqueModule library) {
    const auto share = ProcAddress<ShareFunction>(library.get(), "SimGetDeepIdleShare");
    if (share == nullptr)
        return nullptr;
    return std::make_unique<ModelMeter>(std::move(library), share);
}

} // namespace ksidle::hold
