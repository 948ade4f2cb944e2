#pragma once

#include "bench_library.h"
#include "unique_resource.h"

#include <windows.h>

namespace ksidle::bench {

// Notices the end of the monitor thread's first cycle: the walk over the schemes ends with a
// failing PowerEnumerate on a thread other than the watching one. The search starts at log
// entry `from`, so a watch armed after the plug-in's creation still finds a cycle that ended
// during it, and the call event costs the creation nothing.
class MonitorCycleWatch {
public:
    MonitorCycleWatch(const BenchLibrary& library, DWORD from);
    ~MonitorCycleWatch();
    MonitorCycleWatch(const MonitorCycleWatch&) = delete;
    MonitorCycleWatch& operator=(const MonitorCycleWatch&) = delete;

    // Throws when no cycle ended within the time-out.
    void WaitForCycleEnd(DWORD timeoutMs);

private:
    bool ScanForCycleEnd();

    const BenchLibrary& m_library;
    UniqueHandle m_event;
    DWORD m_next; // first log entry not yet looked at
};

} // namespace ksidle::bench
