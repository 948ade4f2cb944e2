#pragma once

#include "bench_library.h"
#include "plugin_host.h"

#include <windows.h>

// How soon a switch of the active scheme is held: with the power notifications, and with the
// module's looks alone, side by side.
namespace ksidle::bench {

struct SwitchTimes {
    double medianMs = 0;
    double longestMs = 0;
    // The monitor thread's cycles per switch: one, when the hold's own activation costs none.
    double cyclesPerSwitch = 0;
};

struct SwitchFigures {
    int schemes = 0;
    int switches = 0;
    DWORD lookPauseMs = 0; // the looks' pause in the run without notifications
    SwitchTimes notified;
    SwitchTimes polled;
};

// `switches` switches of the active scheme, each made by this thread from outside (as the
// user or a power tool makes one) once the last one is held, timed until the module has
// written the configured values into the new scheme and made it active; on `schemes` schemes.
// Without notifications each switch comes a share of the looks' pause later than the last
// one, the shares spread evenly over the pause, as switches come at any point of it. quick: that
// pause is shortened to 200 ms; with notifications it is always the module's own.
SwitchFigures MeasureSwitchToHeld(const BenchLibrary& library, const tools::PluginHost& host,
                                  int schemes, int switches, bool quick);

} // namespace ksidle::bench
