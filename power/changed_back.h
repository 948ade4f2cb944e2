#pragma once

#include "scheme_values.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <optional>

// A value of the held scheme that another program keeps setting back: the cycles that found it
// changed from what the hold wrote to the same other value, each time. Three of them within ten
// minutes are a fight, which lasts until ten minutes pass without another. The hold writes the
// value again each time all the same; the fight is only told.
namespace ksidle {

constexpr ULONGLONG kFightWindowMs = 10 * 60 * 1000;
constexpr unsigned kChangesBackForFight = 3;

struct ChangedBack {
    std::size_t value = 0; // which of the ten (ValueAt)
    DWORD keptAt = 0;      // what it keeps being set to
    unsigned times = 0;    // the changes back since the first of this run
    ULONGLONG firstAt = 0; // the clock the watch is given, at the first and at the last
    ULONGLONG lastAt = 0;
};

class ChangeBackWatch {
public:
    // A cycle at `now` (milliseconds) found value i changed from what the hold wrote to keptAt.
    // The fight this makes or goes on with; nothing while it is none (yet).
    std::optional<ChangedBack> Note(std::size_t i, DWORD keptAt, ULONGLONG now);
    // Of the fights that last at `now`, the one set back last; nothing when none lasts.
    std::optional<ChangedBack> Lasting(ULONGLONG now) const;
    // Another scheme is held, or none.
    void Forget() { m_runs = {}; }

private:
    // Changes back to one value, each within the window of the one before.
    struct Run {
        ChangedBack seen;
        std::array<ULONGLONG, kChangesBackForFight> recent{}; // the last ones, oldest first
        bool fight = false;
    };
    std::array<std::optional<Run>, kSchemeValueCount> m_runs;
};

} // namespace ksidle
