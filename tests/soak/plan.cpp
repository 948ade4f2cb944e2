#include "plan.h"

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
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
    plan.steps = std::move(steps);
    return plan;
}

} // namespace ksidle::soak
