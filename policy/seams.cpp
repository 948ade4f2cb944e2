#include "seams.h"

namespace ksidle {

PlatformSeams& Seams() {
    static PlatformSeams seams;
    return seams;
}

bool TraceObserved() {
    return Seams().traceObserver != nullptr;
}

void ResetSeams() {
    Seams() = PlatformSeams{};
}

} // namespace ksidle
