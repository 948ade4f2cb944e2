// The many-process soak: holders of both architectures on one simulated machine, started and
// ended at random moments, with outside edits and switches between them, one holder killed
// while holding, one a capture program that releases and runs on, and another process keeping
// the journal's lock busy past a holder's wait at times; after the last holder and a recovery
// every scheme must hold its own values again, except the edits that the rules keep.
//
//   ksidle_soak --x86 <x86 bin folder> --logs <folder> [--seed N]
//
// Runs in a prefix prepared by scripts/simmachine.sh with both builds (tests/soak/soak.sh does
// all of it). Exit code 0 when no value was lost, 1 when one was, a record was left, a holder
// never showed in the journal or the capture program stayed listed, or the run could not go on.

#include "machine.h"
#include "module_path.h"
#include "plan.h"
#include "sim_client.h"
#include "soak_run.h"

#include "program_support.h"
#include "program_support.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <stdexcept>

using namespace ksidle;
using namespace ksidle::soak;

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool ParseSeed(const std::wstring& text, std::uint64_t& seed) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    seed = std::wcstoull(text.c_str(), &end, 10);
    return errno == 0 && *end == L'\0';
}

// A new seed each run unless one is given, so that runs together cover more.
std::uint64_t FreshSeed() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return (static_cast<std::uint64_t>(counter.QuadPart) ^
            (std::uint64_t{GetCurrentProcessId()} << 40)) %
           1000000000ULL;
}

bool ParseOptions(Options& options, bool& seedGiven) {
    const std::vector<std::wstring> args = tools::CommandLineArguments();
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == L"--seed") {
            if (!ParseSeed(args[i + 1], options.seed))
                return false;
            seedGiven = true;
        } else if (args[i] == L"--x86") {
            options.x86Bin = args[i + 1];
        } else if (args[i] == L"--logs") {
            options.logs = args[i + 1];
        } else {
            return false;
        }
    }
    options.x64Bin = ProgramFolder();
    return args.size() % 2 == 0 && !options.x86Bin.empty() && !options.logs.empty();
}

void PrintPlan(const Plan& plan) {
    std::printf("plan: %zu holders\n", plan.holders.size());
    for (std::size_t i = 0; i < plan.holders.size(); ++i) {
        const HolderPlan& h = plan.holders[i];
        std::printf("  holder %zu: %s, from %.1f s, %s at %.1f s\n", i + 1,
                    h.arch == Arch::X64 ? "x64" : "x86", h.startMs / 1000.0,
                    h.killed    ? "killed"
                    : h.lingers ? "a capture program that releases and runs on,"
                                : "ends",
                    h.endMs / 1000.0);
    }
    for (const Step& step : plan.steps)
        if (step.kind == StepKind::Busy)
            std::printf("  lock busy from %.1f s for %.1f s%s\n", step.atMs / 1000.0,
                        step.busyMs / 1000.0, step.busyEdit ? ", with an edit under it" : "");
    std::fflush(stdout);
}

} // namespace

int main() {
    Options options;
    bool seedGiven = false;
    if (!ParseOptions(options, seedGiven)) {
        std::fprintf(stderr,
                     "usage: ksidle_soak --x86 <x86 bin folder> --logs <folder> [--seed N]\n");
        return kExitUsage;
    }
    if (!seedGiven)
        options.seed = FreshSeed();
    std::printf("soak: seed %llu (SOAK_SEED=%llu repeats this run's plan)\n",
                static_cast<unsigned long long>(options.seed),
                static_cast<unsigned long long>(options.seed));

    Machine machine;
    std::string error;
    if (!machine.Open(error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return kExitFailed;
    }
    sim::SetCyclePause(kPeriodMs); // for every holder it starts
    Random random(options.seed);
    Plan plan = MakePlan(random);
    PrintPlan(plan);

    Figures f;
    try {
        SoakRun run(options, machine, std::move(plan));
        f = run.Run();
    } catch (const std::exception& e) {
        std::printf("soak: FAILED (seed %llu): %s\n", static_cast<unsigned long long>(options.seed),
                    e.what());
        return kExitFailed;
    }
    std::printf("soak: seed %llu, %.1f s: %zu holders (%zu x64, %zu x86), %zu holds, %zu kill%s, "
                "%zu edits (%zu of held schemes, %zu skipped), %zu switches\n",
                static_cast<unsigned long long>(options.seed), f.seconds, f.holders, f.x64Holders,
                f.holders - f.x64Holders, f.holds, f.kills, f.kills == 1 ? "" : "s", f.edits,
                f.heldEdits, f.skippedEdits, f.switches);
    std::printf("soak: %zu busy locks (%zu edits under them), %zu starts and %zu releases while "
                "busy (%zu and %zu of them outwaiting the holder), %zu capture program%s "
                "running on after its release\n",
                f.busyLocks, f.busyEdits, f.busyStarts, f.busyReleases, f.outwaitedStarts,
                f.outwaitedReleases, f.lingering, f.lingering == 1 ? "" : "s");
    std::printf("soak: %zu values lost, %zu values wrongly kept, %zu values of the active scheme "
                "not in effect, %zu journal records left, %zu holders never in the journal, %zu "
                "capture programs still listed; %zu holders said NOT restored in their own view\n",
                f.valuesLost, f.valuesWronglyKept, f.valuesNotInEffect, f.recordsLeft,
                f.neverJoined, f.lingererListed, f.holdersNotRestored);
    const bool passed = f.valuesLost == 0 && f.valuesWronglyKept == 0 && f.valuesNotInEffect == 0 &&
                        f.recordsLeft == 0 && f.neverJoined == 0 && f.lingererListed == 0;
    std::printf("soak: %s\n", passed ? "passed" : "FAILED");
    return passed ? kExitPassed : kExitFailed;
}
