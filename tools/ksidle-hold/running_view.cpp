#include "running_view.h"

#include "journal_view.h"
#include "running_state.h"
#include "text.h"

#include <string>

namespace ksidle::hold {
namespace {

std::string StateText(const RunningStateNote& note) {
    switch (note.state) {
    case RunningState::NothingRuns:
        break;
    case RunningState::Holding:
        return "a plug-in runs: holding";
    case RunningState::InDelay:
        return "no plug-in runs any more: inside its release delay, the hold ends at " +
               LocalTimeText(note.releaseAt, TimeDetail::Milliseconds) + " unless one runs again";
    }
    return "no plug-in runs: holds nothing";
}

} // namespace

void PrintRunningStates(std::FILE* out) {
    const std::vector<RunningStateNote> notes = ReadRunningStates();
    if (notes.empty())
        return;
    std::fprintf(out, "\nprocesses that hold only while a plug-in runs (m_holdWhileRunning 1):\n");
    for (const RunningStateNote& note : notes)
        std::fprintf(out, "  process %lu (%s), since %s: %s\n",
                     static_cast<unsigned long>(note.process.processId), Utf8(note.program).c_str(),
                     LocalTimeText(note.process.creationTime).c_str(), StateText(note).c_str());
}

} // namespace ksidle::hold
