#include "graph_schedule.h"

#include "timeline.h"

#include "holder_identity.h"
#include "running_state.h"

#include <algorithm>
#include <optional>
#include <string>

namespace ksidle::hold {
namespace {

// What the module shows of this process in the table of the processes that hold only while a
// plug-in runs; nothing when it shows none.
std::optional<RunningState> OwnRunningState() {
    const HolderId self = CurrentHolder();
    for (const RunningStateNote& note : ReadRunningStates())
        if (note.process == self)
            return note.state;
    return std::nullopt;
}

} // namespace

GraphSchedule::GraphSchedule(const HoldOptions& options, ULONGLONG created, const HoldMode& mode,
                             bool programHolds)
    : m_mode(mode), m_programHolds(programHolds), m_running(options.RunsAtCreation()),
      m_ran(m_running) {
    for (const unsigned s : options.runAfter)
        m_changes.push_back(created + 1000ULL * s);
    for (const unsigned s : options.stopAfter)
        m_changes.push_back(created + 1000ULL * s);
    // They take turns (ParseArguments): in time order, each flips the graph's state.
    std::sort(m_changes.begin(), m_changes.end());
    if (!m_changes.empty() && programHolds && !WhileRunning())
        Say("m_holdWhileRunning is 0: the module holds from the creation to the release, "
            "whatever the graph does");
}

void GraphSchedule::Notify(const HeldPlugin& plugin) {
    ++m_done;
    m_running = !m_running;
    const ULONGLONG now = GetTickCount64();
    if (m_running) {
        const bool cancels = WhileRunning() && ReleasePending(now);
        m_ran = true;
        plugin.Notify(true);
        if (!WhileRunning())
            Say("Run: the graph runs");
        else if (cancels)
            Say("Run: the graph runs again within the release delay: the pending release is "
                "cancelled, and the hold goes on");
        else
            Say("Run: the graph runs; the hold starts");
        return;
    }
    plugin.Notify(false);
    if (!WhileRunning()) {
        Say("Stop: the graph stops");
        return;
    }
    const DWORD delay = m_mode[kReleaseDelayMs].held;
    m_releaseAt = now + delay;
    Say("Stop: the graph stops; the hold ends after the release delay of %s ms, at %s, "
        "unless the graph runs again first",
        std::to_string(delay), ClockTextIn(delay));
}

bool GraphSchedule::ReleasePending(ULONGLONG now) const {
    if (const std::optional<RunningState> state = OwnRunningState())
        return *state != RunningState::NothingRuns;
    return now < m_releaseAt;
}

} // namespace ksidle::hold
