#include "monitor_cycle_watch.h"

#include "clocks.h"
#include "program_support.h"

#include <stdexcept>
#include <string>

namespace ksidle::bench {

MonitorCycleWatch::MonitorCycleWatch(const BenchLibrary& library, DWORD from)
    : m_library(library), m_event(tools::NewEvent()), m_next(from) {
    m_library.client().SetCallEvent(SimFn_PowerEnumerate, m_event.get());
}

MonitorCycleWatch::~MonitorCycleWatch() {
    m_library.client().SetCallEvent(SimFn_PowerEnumerate, nullptr);
}

bool MonitorCycleWatch::ScanForCycleEnd() {
    const DWORD self = GetCurrentThreadId();
    for (const DWORD count = m_library.LogCount(); m_next < count; ++m_next) {
        SimCall call{};
        if (!m_library.client().LogEntry(m_next, call))
            return false;
        if (call.function == SimFn_PowerEnumerate && call.result != ERROR_SUCCESS &&
            call.threadId != self) {
            ++m_next;
            return true;
        }
    }
    return false;
}

void MonitorCycleWatch::WaitForCycleEnd(DWORD timeoutMs) {
    const Stopwatch waited;
    while (!ScanForCycleEnd()) {
        const double left = timeoutMs - waited.ElapsedMs();
        if (left <= 0 ||
            WaitForSingleObject(m_event.get(), static_cast<DWORD>(left)) != WAIT_OBJECT_0)
            throw std::runtime_error("the monitor thread finished no cycle within " +
                                     std::to_string(timeoutMs) + " ms");
    }
}

} // namespace ksidle::bench
