#include "plan.h"

#include "hold_journal.h"

#include <algorithm>
#include <tuple>

namespace ksidle::soak {
namespace {

constexpr std::uint32_t kFewestHolders = 7;
constexpr std::uint32_t kMostHolders = 11;
constexpr std::size_t kMostAtOnce = 4;
constexpr std::uint32_t kFirstStartMs = AtPeriod(500);
// Long enough for a few of the power manager's cycles.
constexpr std::uint32_t kShortestHoldMs = AtPeriod(3000);
constexpr std::uint32_t kLongestHoldMs = AtPeriod(15000);
constexpr std::uint32_t kShortestStartGapMs = AtPeriod(1000);
constexpr std::uint32_t kLongestStartGapMs = AtPeriod(8000);
// How often edits and switches come, on average.
constexpr std::uint32_t kMsPerEdit = AtPeriod(2500);
constexpr std::uint32_t kMsPerSwitch = AtPeriod(24000);
constexpr std::uint32_t kEditBeforeStartPercent = 50;
// The lock stays busy long enough that a holder which meets it gives up waiting, with the start
// or release it is placed around coming so early in it that the holder's wait runs out before
// the lock is free again. These are the journal's own times, not the monitor's.
constexpr std::uint32_t kShortestBusyMs = kJournalLockWaitMs + 1500;
constexpr std::uint32_t kLongestBusyMs = kJournalLockWaitMs + 2000;
// ksidle-hold waits for the lock once more before it creates its plug-in, to show what the
// journal holds: the module's own wait comes after that one.
constexpr std::uint32_t kStartBusyMs = kJournalLockWaitMs;
constexpr std::uint32_t kShortestLeadMs = AtPeriod(800);
constexpr std::uint32_t kLongestLeadMs = AtPeriod(2400);
// Of the plan after the start or release, at most this much still falls into the busy time.
constexpr std::uint32_t kLongestTailMs = AtPeriod(6000);
// Between two busy times, and after one before the soak's own edits and switches come again.
constexpr std::uint32_t kBusyGapMs = AtPeriod(4000);
constexpr std::uint32_t kAfterBusyMs = AtPeriod(1000);
// Besides the one around the capture program's release.
constexpr std::uint32_t kFewestOtherBusy = 1;
constexpr std::uint32_t kMostOtherBusy = 2;
constexpr std::uint32_t kBusyEditPercent = 60;
constexpr int kBusyAttempts = 20;

std::size_t RunningAt(const std::vector<HolderPlan>& holders, std::uint32_t t) {
    return static_cast<std::size_t>(
        std::count_if(holders.begin(), holders.end(),
                      [t](const HolderPlan& h) { return h.startMs <= t && t < h.endMs; }));
}

// The first moment after t at which a running holder ends.
std::uint32_t NextEnd(const std::vector<HolderPlan>& holders, std::uint32_t t) {
    std::uint32_t next = UINT32_MAX;
    for (const HolderPlan& h : holders)
        if (h.startMs <= t && t < h.endMs)
            next = std::min(next, h.endMs);
    return next;
}

// Starts and ends, with holders `pair` and `pair` + 1 starting at the same moment and never more
// than kMostAtOnce at a time.
std::vector<HolderPlan> DrawHolders(Random& random) {
    const std::size_t count = random.Between(kFewestHolders, kMostHolders);
    const std::size_t pair = random.Below(count - 1);
    std::vector<HolderPlan> holders;
    std::uint32_t t = kFirstStartMs;
    for (std::size_t i = 0; i < count; ++i) {
        HolderPlan h;
        h.arch = random.Chance(50) ? Arch::X64 : Arch::X86;
        if (i == pair + 1) {
            h.startMs = holders.back().startMs;
        } else {
            if (i > 0)
                t += random.Between(kShortestStartGapMs, kLongestStartGapMs);
            const std::size_t starting = i == pair ? 2 : 1;
            while (RunningAt(holders, t) + starting > kMostAtOnce)
                t = NextEnd(holders, t);
            h.startMs = t;
        }
        h.endMs = h.startMs + random.Between(kShortestHoldMs, kLongestHoldMs);
        holders.push_back(h);
    }
    // Both architectures, always.
    if (std::all_of(holders.begin(), holders.end(),
                    [&](const HolderPlan& h) { return h.arch == holders.front().arch; }))
        holders[random.Below(count)].arch =
            holders.front().arch == Arch::X64 ? Arch::X86 : Arch::X64;
    return holders;
}

// Two holders that overlap end at the same moment: the later end is moved to the earlier one,
// which never puts more holders at one time. False when no pair can.
bool EndTwoTogether(Random& random, std::vector<HolderPlan>& holders, std::size_t& first,
                    std::size_t& second) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t a = 0; a < holders.size(); ++a)
        for (std::size_t b = a + 1; b < holders.size(); ++b) {
            const std::uint32_t end = std::min(holders[a].endMs, holders[b].endMs);
            const std::uint32_t lastStart = std::max(holders[a].startMs, holders[b].startMs);
            if (end >= lastStart + kShortestHoldMs)
                pairs.emplace_back(a, b);
        }
    if (pairs.empty())
        return false;
    std::tie(first, second) = pairs[random.Below(pairs.size())];
    const std::uint32_t end = std::min(holders[first].endMs, holders[second].endMs);
    holders[first].endMs = holders[second].endMs = end;
    return true;
}

std::uint32_t MomentWithin(Random& random, std::uint32_t from, std::uint32_t to) {
    return from < to ? random.Between(from, to) : from;
}

// A busy time, placed around a start or a release (its anchor) in the plan's times before any
// time is made for it: it begins `lead` before the anchor, and what the plan has after the
// anchor moves on by the busy time but for `tail`, which is the part of the plan that still
// falls into it. Holds that span it are as much longer.
struct BusyTime {
    std::uint32_t anchorMs = 0;
    std::uint32_t leadMs = 0;
    std::uint32_t busyMs = 0;
    std::uint32_t tailMs = 0;
    bool edit = false;

    std::uint32_t Stretch() const { return busyMs - leadMs - tailMs; }
};

struct Anchor {
    std::uint32_t atMs;
    bool release;
};

// A busy time around the anchor, unless it would come too close to one already drawn. An edit
// under the lock only where no release is to meet it: the soak lets no holder go before an edit
// has been taken over.
void AddBusy(Random& random, std::vector<BusyTime>& busy, const Anchor& anchor) {
    BusyTime time;
    time.anchorMs = anchor.atMs;
    time.leadMs = random.Between(kShortestLeadMs, kLongestLeadMs);
    time.busyMs =
        random.Between(kShortestBusyMs, kLongestBusyMs) + (anchor.release ? 0 : kStartBusyMs);
    time.tailMs = random.Between(0, kLongestTailMs);
    if (time.anchorMs < time.leadMs)
        return;
    const auto apart = [&](const BusyTime& other) {
        const auto [first, second] =
            std::minmax(time, other, [](const BusyTime& a, const BusyTime& b) {
                return a.anchorMs < b.anchorMs;
            });
        return second.anchorMs - second.leadMs >= first.anchorMs + first.tailMs + kBusyGapMs;
    };
    if (!std::all_of(busy.begin(), busy.end(), apart))
        return;
    time.edit = !anchor.release && random.Chance(kBusyEditPercent);
    busy.push_back(time);
}

// Around the capture program's release, and around other starts and releases at random.
std::vector<BusyTime> DrawBusy(Random& random, const std::vector<HolderPlan>& holders) {
    std::vector<BusyTime> busy;
    std::vector<Anchor> anchors;
    for (const HolderPlan& h : holders) {
        if (h.lingers) {
            for (int attempt = 0; attempt < kBusyAttempts && busy.empty(); ++attempt)
                AddBusy(random, busy, Anchor{h.endMs, true});
            continue;
        }
        anchors.push_back(Anchor{h.startMs, false});
        if (!h.killed)
            anchors.push_back(Anchor{h.endMs, true});
    }
    const std::size_t wanted = busy.size() + random.Between(kFewestOtherBusy, kMostOtherBusy);
    for (int attempt = 0; attempt < kBusyAttempts && busy.size() < wanted; ++attempt)
        AddBusy(random, busy, anchors[random.Below(anchors.size())]);
    std::sort(busy.begin(), busy.end(),
              [](const BusyTime& a, const BusyTime& b) { return a.anchorMs < b.anchorMs; });
    return busy;
}

// A moment of the plan once the busy times have their time.
std::uint32_t Stretched(const std::vector<BusyTime>& busy, std::uint32_t t) {
    std::uint32_t moved = t;
    for (const BusyTime& b : busy)
        if (t > b.anchorMs)
            moved += b.Stretch();
    return moved;
}

// Makes the busy times' time, adds their steps and drops the soak's own edits and switches that
// would fall into one: they take the lock.
void MakeBusyTimes(const std::vector<BusyTime>& busy, std::vector<HolderPlan>& holders,
                   std::vector<Step>& steps) {
    for (HolderPlan& h : holders) {
        h.startMs = Stretched(busy, h.startMs);
        h.endMs = Stretched(busy, h.endMs);
    }
    for (Step& step : steps)
        step.atMs = Stretched(busy, step.atMs);
    std::vector<Step> busySteps;
    for (const BusyTime& b : busy) {
        Step step{StepKind::Busy, Stretched(busy, b.anchorMs - b.leadMs), {}, false};
        step.busyMs = b.busyMs;
        step.busyEdit = b.edit;
        busySteps.push_back(step);
    }
    const auto duringBusy = [&](const Step& step) {
        return (step.kind == StepKind::Edit || step.kind == StepKind::Switch) &&
               std::any_of(busySteps.begin(), busySteps.end(), [&](const Step& b) {
                   return step.atMs >= b.atMs && step.atMs < b.atMs + b.busyMs + kAfterBusyMs;
               });
    };
    steps.erase(std::remove_if(steps.begin(), steps.end(), duringBusy), steps.end());
    steps.insert(steps.end(), busySteps.begin(), busySteps.end());
}

} // namespace

Plan MakePlan(Random& random) {
    Plan plan;
    std::size_t endFirst = 0;
    std::size_t endSecond = 0;
    do {
        plan.holders = DrawHolders(random);
    } while (!EndTwoTogether(random, plan.holders, endFirst, endSecond));

    // The killed one is killed at a random moment of its hold.
    std::vector<std::size_t> killable;
    for (std::size_t i = 0; i < plan.holders.size(); ++i)
        if (i != endFirst && i != endSecond)
            killable.push_back(i);
    HolderPlan& victim = plan.holders[killable[random.Below(killable.size())]];
    victim.killed = true;
    victim.endMs =
        MomentWithin(random, victim.startMs + AtPeriod(1500), victim.endMs - AtPeriod(500));
    // Another one is the capture program that runs on after its release.
    killable.erase(std::find_if(killable.begin(), killable.end(),
                                [&](std::size_t i) { return plan.holders[i].killed; }));
    plan.holders[killable[random.Below(killable.size())]].lingers = true;

    std::vector<Step> steps;
    for (std::size_t i = 0; i < plan.holders.size(); ++i) {
        const HolderPlan& h = plan.holders[i];
        if (!steps.empty() && steps.back().atMs == h.startMs)
            steps.back().holders.push_back(i);
        else
            steps.push_back(Step{StepKind::Start, h.startMs, {i}, false});
    }
    for (std::size_t i = 0; i < plan.holders.size(); ++i) {
        const HolderPlan& h = plan.holders[i];
        if (h.killed)
            steps.push_back(Step{StepKind::Kill, h.endMs, {i}, false});
        else if (i == endFirst)
            steps.push_back(Step{StepKind::End, h.endMs, {endFirst, endSecond}, false});
        else if (i != endSecond) // ends with endFirst
            steps.push_back(Step{StepKind::End, h.endMs, {i}, false});
    }
    const std::uint32_t firstStart = plan.holders.front().startMs;
    std::uint32_t lastEnd = 0;
    for (const HolderPlan& h : plan.holders)
        lastEnd = std::max(lastEnd, h.endMs);

    const std::size_t holderSteps = steps.size();
    for (std::size_t i = 0; i < holderSteps; ++i) {
        const Step& start = steps[i];
        if (start.kind == StepKind::Start && start.atMs > firstStart &&
            random.Chance(kEditBeforeStartPercent))
            steps.push_back(Step{StepKind::Edit,
                                 start.atMs - random.Between(AtPeriod(50), AtPeriod(400)),
                                 {},
                                 true});
    }
    const std::uint32_t length = lastEnd - firstStart;
    for (std::uint32_t n = random.Between(length / kMsPerEdit / 2, length * 3 / kMsPerEdit / 2);
         n > 0; --n)
        steps.push_back(
            Step{StepKind::Edit,
                 MomentWithin(random, firstStart + AtPeriod(300), lastEnd - AtPeriod(300)),
                 {},
                 false});
    for (std::uint32_t n = random.Between(2, 2 + 2 * length / kMsPerSwitch); n > 0; --n)
        steps.push_back(
            Step{StepKind::Switch,
                 MomentWithin(random, firstStart + AtPeriod(1000), lastEnd - AtPeriod(1000)),
                 {},
                 false});
    MakeBusyTimes(DrawBusy(random, plan.holders), plan.holders, steps);
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
    plan.steps = std::move(steps);
    return plan;
}

} // namespace ksidle::soak
