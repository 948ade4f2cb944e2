/*
 * Keeps the process's one set of platform seams, built on first use.
 */
#include "seams.h"

namespace ksidle {

PlatformSeams& Seams() {
    static PlatformSeams seams;
    return seams;
}

void ResetSeams() {
    Seams() = PlatformSeams{};
}

} // namespace ksidle
