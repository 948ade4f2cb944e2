#include "switch_latency.h"

#include "clocks.h"
#include "com_ptr.h"
#include "idle_setting_table.h"
#include "monitor_cycle_watch.h"
#include "program_support.h"
#include "unique_resource.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace ksidle::bench {
namespace {

constexpr DWORD kPatienceMs = 30000;
// The module's own pause between its looks; a quick run shortens it.
constexpr DWORD kLookPauseMs = 2000;
constexpr DWORD kQuickLookPauseMs = 200;
// Registered for the active scheme, the power source, and suspend and resume.
constexpr DWORD kRegistrations = 3;

// Until the monitor thread has registered and taken its first callbacks (the current scheme
// and power source), so that every switch timed is told.
void AwaitRegistrations(const sim::SimClient& client) {
    const UniqueHandle called = tools::NewEvent();
    client.SetCallbackEvent(called.get());
    for (;;) {
        const SimNotificationCounts counts = client.NotificationCounts();
        if (counts.registrations == kRegistrations && counts.callbacks >= 2)
            break;
        if (WaitForSingleObject(called.get(), kPatienceMs) != WAIT_OBJECT_0) {
            client.SetCallbackEvent(nullptr);
            throw std::runtime_error("the monitor thread never registered for notifications");
        }
    }
    client.SetCallbackEvent(nullptr);
}

// The module's activations of `scheme` on a thread other than this one, from log entry `from`.
bool ActivatedByTheModule(const BenchLibrary& library, const GUID& scheme, DWORD from) {
    const DWORD self = GetCurrentThreadId();
    SimCall call{};
    for (DWORD i = from; library.client().LogEntry(i, call); ++i) {
        if (call.function == SimFn_PowerSetActiveScheme && call.threadId != self &&
            IsEqualGUID(call.scheme, scheme))
            return true;
    }
    return false;
}

int CyclesFrom(const BenchLibrary& library, DWORD from) {
    const DWORD self = GetCurrentThreadId();
    int cycles = 0;
    SimCall call{};
    for (DWORD i = from; library.client().LogEntry(i, call); ++i)
        cycles += call.function == SimFn_PowerGetActiveScheme && call.threadId != self ? 1 : 0;
    return cycles;
}

SwitchTimes TimeSwitches(const BenchLibrary& library, const tools::PluginHost& host, int schemes,
                         int switches, bool notified, DWORD lookPauseMs) {
    library.Populate(schemes);
    library.client().SetNotifications(notified);
    const UniqueHandle activated = tools::NewEvent();
    const DWORD fromCreation = library.LogCount();
    ComPtr<tools::AggregatingOuter> plugin = host.CreatePlugin();
    {
        MonitorCycleWatch firstCycle(library, fromCreation);
        firstCycle.WaitForCycleEnd(kPatienceMs);
    }
    if (notified)
        AwaitRegistrations(library.client());
    library.client().SetCallEvent(SimFn_PowerSetActiveScheme, activated.get());
    std::vector<double> times;
    const DWORD fromFirstSwitch = library.LogCount();
    for (int i = 1; i <= switches; ++i) {
        if (!notified)
            Sleep(static_cast<DWORD>(static_cast<ULONGLONG>(i - 1) * lookPauseMs /
                                     static_cast<ULONGLONG>(switches)));
        const GUID next = BenchLibrary::SchemeAt(i % schemes);
        const DWORD from = library.LogCount();
        ResetEvent(activated.get());
        const Stopwatch sinceSwitch;
        if (!library.client().SetActive(next))
            throw std::runtime_error("cannot switch the simulated machine's active scheme");
        while (!ActivatedByTheModule(library, next, from)) {
            if (WaitForSingleObject(activated.get(), lookPauseMs + kPatienceMs) != WAIT_OBJECT_0)
                throw std::runtime_error("the module did not hold a switched-to scheme");
        }
        times.push_back(sinceSwitch.ElapsedMs());
        if (library.Values(next) != BenchLibrary::HeldValues())
            throw std::runtime_error("a switched-to scheme does not hold the configured values");
    }
    const int cycles = CyclesFrom(library, fromFirstSwitch);
    library.client().SetCallEvent(SimFn_PowerSetActiveScheme, nullptr);
    plugin.reset();
    SwitchTimes figures;
    figures.medianMs = Median(times);
    figures.longestMs = *std::max_element(times.begin(), times.end());
    figures.cyclesPerSwitch = static_cast<double>(cycles) / switches;
    return figures;
}

} // namespace

SwitchFigures MeasureSwitchToHeld(const BenchLibrary& library, const tools::PluginHost& host,
                                  int schemes, int switches, bool quick) {
    if (schemes < 2)
        throw std::invalid_argument("a switch needs two schemes at least");
    SwitchFigures figures;
    figures.schemes = schemes;
    figures.switches = switches;
    figures.lookPauseMs = quick ? kQuickLookPauseMs : kLookPauseMs;
    figures.notified = TimeSwitches(library, host, schemes, switches, true, kLookPauseMs);
    // The pause the library answers the module; none: the module's own two seconds.
    sim::SetCyclePause(quick ? kQuickLookPauseMs : 0);
    try {
        figures.polled = TimeSwitches(library, host, schemes, switches, false, figures.lookPauseMs);
    } catch (...) {
        sim::SetCyclePause(0);
        throw;
    }
    sim::SetCyclePause(0);
    library.client().SetNotifications(false);
    return figures;
}

} // namespace ksidle::bench
