#include "changed_back.h"

#include <algorithm>

namespace ksidle {

std::optional<ChangedBack> ChangeBackWatch::Note(std::size_t i, DWORD keptAt, ULONGLONG now) {
    if (i >= m_runs.size())
        return std::nullopt;
    std::optional<Run>& run = m_runs[i];
    // Set to another value, or after a quiet window: a run of its own.
    if (!run || run->seen.keptAt != keptAt || now - run->seen.lastAt > kFightWindowMs) {
        run = Run{};
        run->seen = ChangedBack{i, keptAt, 0, now, now};
    }
    ChangedBack& seen = run->seen;
    ++seen.times;
    seen.lastAt = now;
    std::rotate(run->recent.begin(), run->recent.begin() + 1, run->recent.end());
    run->recent.back() = now;
    if (seen.times >= kChangesBackForFight && now - run->recent.front() <= kFightWindowMs)
        run->fight = true;
    if (!run->fight)
        return std::nullopt;
    return seen;
}

std::optional<ChangedBack> ChangeBackWatch::Lasting(ULONGLONG now) const {
    std::optional<ChangedBack> last;
    for (const std::optional<Run>& run : m_runs) {
        if (!run || !run->fight || now - run->seen.lastAt > kFightWindowMs)
            continue;
        if (!last || run->seen.lastAt > last->lastAt)
            last = run->seen;
    }
    return last;
}

} // namespace ksidle
