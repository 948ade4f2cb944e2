#pragma once

#include "monitor_period.h"
#include "random.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What a soak run does and when, drawn from its seed before anything runs: holders of both
// architectures with their starts and ends (two of them starting at the same moment, two ending
// at the same moment), one of them killed while holding, one a capture program that releases
// and runs on, outside edits and switches at random moments in between, and times when another
// process keeps the journal's lock busy for longer than a holder waits for it. Which scheme and
// value an edit takes is decided when it runs, from what the machine then shows.
namespace ksidle::soak {

// The power manager's period in the soak, which the simulated library answers to every holder's
// module in place of a real machine's two seconds. The plan's times are in proportion to it.
constexpr std::uint32_t kPeriodMs = 500;

// A time drawn for two-second cycles, in proportion to the soak's period.
constexpr std::uint32_t AtPeriod(std::uint32_t msAtTwoSeconds) {
    return msAtTwoSeconds * kPeriodMs / kCyclePauseMs;
}

enum class Arch { X64, X86 };

struct HolderPlan {
    Arch arch = Arch::X64;
    std::uint32_t startMs = 0;
    std::uint32_t endMs = 0; // for the killed one, when it is killed
    bool killed = false;
    bool lingers = false; // releases at endMs and runs on until after the last recovery
};

// Busy: another process takes the journal's lock and keeps it for busyMs.
enum class StepKind { Start, End, Kill, Edit, Switch, Busy };

struct Step {
    StepKind kind = StepKind::Edit;
    std::uint32_t atMs = 0;
    std::vector<std::size_t> holders; // Start, End and Kill: one, or two at the same moment
    bool beforeStart = false;         // an edit of the active scheme just before holders start
    std::uint32_t busyMs = 0;         // Busy: how long the lock stays taken
    bool busyEdit = false;            // Busy: the process makes an edit under the lock first
};

struct Plan {
    std::vector<HolderPlan> holders;
    std::vector<Step> steps; // in time order
};

Plan MakePlan(Random& random);

} // namespace ksidle::soak
