// Whole holds of the module on the simulated machine, and what ksidle-hold's timeline and verdict
// say of them.
#include "hold_fixtures.h"
#include "idle_setting_table.h"
#include "machine_dump.h"
#include "scheme_values.h"
#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

using test::ScopedEnvironment;

// The main job: the module holds the active scheme at the configured values and puts every
// value back when the plug-in goes.
TEST_F(HoldOnMachine, AHoldOfTheModuleEndsRestored) {
    const std::string before = Simpower({L"dump"}).out;
    const ProgramResult result = RunProgram(
        BinPath(L"ksidle-hold.exe"), {L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"3"});
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    // Balanced's own AC demote threshold is 40; the module holds 99 by default.
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "plug-in released")) << result.out;
    // The simulated library tells what is in effect, so the verdict checks it.
    EXPECT_TRUE(
        Contains(result.out, "\nvalues in effect: those the active scheme stores, as expected\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// The text of `line` from `from` up to the padding after it.
std::string PaddedField(const std::string& line, std::size_t from) {
    const std::size_t end = line.find("  ", from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A value has one name: simpower lists it by the same label that ksidle-hold's verdict and its
// change lines give it after "AC " or "DC ".
TEST_F(HoldOnMachine, TheHoldAndSimpowerCallEachValueAlike) {
    std::set<std::string> labels;
    for (const std::string& line : LinesOf(Simpower({L"list"}).out))
        if (line.rfind("    ", 0) == 0)
            labels.insert(PaddedField(line, 4));
    ASSERT_EQ(labels.size(), kIdleSettingCount) << Simpower({L"list"}).out;
    const ProgramResult result = Hold({L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    std::size_t rows = 0;
    for (const std::string& line : LinesOf(result.out)) {
        if (line.rfind("  AC ", 0) != 0 && line.rfind("  DC ", 0) != 0)
            continue;
        ++rows;
        EXPECT_EQ(labels.count(PaddedField(line, 5)), 1u) << line;
    }
    EXPECT_EQ(rows, 2 * kAlwaysHeldSettingCount) << result.out; // the values held
    EXPECT_TRUE(Contains(result.out, "Balanced: DC promote threshold 50 -> 10")) << result.out;
}

// A scheme held during the hold and deleted before its end leaves nothing to restore: the
// verdict says that it was deleted, and judges what still exists. Each step waits for what the
// tool or the machine shows, not for a time.
TEST_F(HoldOnMachine, ASchemeDeletedDuringTheHoldIsSaidSoAndCountsForNothing) {
    const ScopedEnvironment fastCycles(L"KSIDLE_SIM_CYCLE_PAUSE_MS", L"200");
    const std::string before = Simpower({L"dump"}).out;
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    EXPECT_EQ(Simpower({L"activate", L"High performance"}).exitCode, 0u);
    // High performance's own idle disable is 0: the tool saw it held.
    ASSERT_TRUE(hold.WaitForOutput("High performance: AC idle disable 0 -> 1")) << hold.Output();
    EXPECT_EQ(Simpower({L"activate", L"Balanced"}).exitCode, 0u);
    EXPECT_TRUE(DumpComesTo([&](const std::string& dump) {
        return SchemeLines(dump, kHighPerformance) == SchemeLines(before, kHighPerformance) &&
               HeldInEffect(dump, kBalanced);
    }));
    EXPECT_EQ(Simpower({L"remove", L"High performance"}).exitCode, 0u);
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, std::string("\nHigh performance ") + kHighPerformance +
                                         "\n  deleted during the hold: nothing left to restore\n"))
        << result.out;
    EXPECT_FALSE(Contains(result.out, "NOT restored")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
}

// An edit of the battery values on mains power, which the module leaves alone while it holds:
// the edit stays after the release, and the verdict lists it as kept.
TEST_F(HoldOnMachine, AnEditDuringTheHoldIsKeptAndListed) {
    const std::string before = Simpower({L"dump"}).out;
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    const ProgramResult edit = Simpower({L"set", L"Balanced", L"demote-threshold", L"dc", L"77"});
    ASSERT_EQ(edit.exitCode, 0u) << edit.err;
    EXPECT_TRUE(hold.WaitForOutput("Balanced: DC demote threshold 99 -> 77")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "kept the value set during the hold")) << result.out;
    EXPECT_TRUE(Contains(result.out, "  edit kept: DC demote threshold 77\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, "undone")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, WithBalancedValue(before, "demote-threshold", "dc", "77"));
}

} // namespace
} // namespace ksidle::simmachine
