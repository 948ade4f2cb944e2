#pragma once

#include "held_plugin.h"
#include "hold_options.h"

#include "configuration.h"

#include <windows.h>

#include <cstddef>
#include <vector>

namespace ksidle::hold {

// The graph's Run and Stop at the times the options say, each said in the timeline. Without
// --run-after the graph runs from the creation (the plug-in's creation sends Run).
// programHolds: the program lists let this program's plug-ins hold.
class GraphSchedule {
public:
    GraphSchedule(const HoldOptions& options, ULONGLONG created, const HoldMode& mode,
                  bool programHolds);

    // Whether the next Run or Stop is due at tick `now`, and how long until it is.
    bool Due(ULONGLONG now) const { return now >= Next(); }
    ULONGLONG Until(ULONGLONG now) const { return Next() > now ? Next() - now : 0; }

    // Sends the plug-in the next Run or Stop, and says what the module does with it.
    void Notify(const HeldPlugin& plugin);

    // Whether the module held in this process at any time: from the creation by default, in
    // the mode only once the graph ran, and never in a program that does not hold.
    bool HeldHere() const { return m_programHolds && (!WhileRunning() || m_ran); }

private:
    static constexpr ULONGLONG kNever = ~0ULL;
    bool WhileRunning() const { return m_programHolds && m_mode[kHoldWhileRunning].held == 1; }
    // Whether the hold is inside its release delay: as the module shows it, or else as the
    // last Stop and the delay make it.
    bool ReleasePending(ULONGLONG now) const;
    ULONGLONG Next() const { return m_done < m_changes.size() ? m_changes[m_done] : kNever; }

    HoldMode m_mode;
    bool m_programHolds;
    bool m_running;
    bool m_ran;                       // the graph ran at some time
    std::vector<ULONGLONG> m_changes; // when the graph runs or stops, in time order
    std::size_t m_done = 0;           // of m_changes
    ULONGLONG m_releaseAt = 0;        // the tick at which the last Stop's release delay ends
};

} // namespace ksidle::hold
