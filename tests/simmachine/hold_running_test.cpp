// Holds in the mode that holds only while the graph runs (m_holdWhileRunning 1): what each Run
// and Stop does, and what the verdict judges.
#include "hold_fixtures.h"
#include "key_set_aside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

using test::KeySetAside;

// Holding only while the graph runs (m_holdWhileRunning 1).
class HoldWhileRunning : public HoldProgramJournal {
protected:
    void SetUp() override {
        HoldProgramJournal::SetUp();
        ASSERT_TRUE(configuration.ok());
        WriteDword(configuration.path(), L"m_holdWhileRunning", 1);
    }

    static std::vector<std::wstring> ModuleArgs(std::vector<std::wstring> graph) {
        graph.insert(graph.begin(), {L"--module", BinPath(L"ksidle.ax")});
        return graph;
    }

    KeySetAside configuration{HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor"};
};

// The words of a verdict table's row: the label's, then the numbers and the verdict.
std::vector<std::string> RowOf(const std::string& out, const std::string& label) {
    for (const std::string& line : LinesOf(out)) {
        if (line.rfind("  " + label + " ", 0) != 0)
            continue;
        std::vector<std::string> words;
        for (std::size_t from = 0, to; from < line.size(); from = to + 1) {
            to = std::min(line.find(' ', from), line.size());
            if (to > from)
                words.push_back(line.substr(from, to - from));
        }
        return words;
    }
    return {};
}

// A Run says whether it starts the hold or cancels the release that a Stop left pending (a delay
// of ten minutes: the Run a second later always comes within it).
TEST_F(HoldWhileRunning, EachRunSaysWhetherItStartsTheHoldOrCancelsItsRelease) {
    WriteDword(configuration.path(), L"m_releaseDelayMs", 600000);
    WatchedProgram hold(
        BinPath(L"ksidle-hold.exe"),
        ModuleArgs({L"--run-after", L"1", L"--stop-after", L"2", L"--run-after", L"3"}));
    ASSERT_TRUE(hold.WaitForOutput("Run: ", 2)) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    const std::string started = "Run: the graph runs; the hold starts\n";
    const std::string cancelled = "Run: the graph runs again within the release delay: the "
                                  "pending release is cancelled, and the hold goes on\n";
    ASSERT_TRUE(Contains(result.out, started)) << result.out;
    EXPECT_GT(result.out.find(cancelled), result.out.find(started)) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// A hold that ended before the release shows in the table what it held, not the values it gave
// back (no delay: the hold ends at the Stop).
TEST_F(HoldWhileRunning, AHoldThatEndedBeforeTheReleaseShowsWhatItHeld) {
    WriteDword(configuration.path(), L"m_releaseDelayMs", 0);
    WatchedProgram hold(BinPath(L"ksidle-hold.exe"),
                        ModuleArgs({L"--run-after", L"1", L"--stop-after", L"2"}));
    ASSERT_TRUE(hold.WaitForOutput("Balanced: AC demote threshold 99 -> 40")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_EQ(RowOf(result.out, "AC demote threshold"),
              (std::vector<std::string>{"AC", "demote", "threshold", "40", "99", "40", "restored"}))
        << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// A hold whose graph never ran held nothing: it says when the module gives back what a holder
// that is gone left held, does not take those values for its own, and its release gives them
// back.
TEST_F(HoldWhileRunning, AHoldThatNeverRanJudgesOnlyWhatItDid) {
    const UniqueHandle gone = StartHolder();
    Kill(gone);
    const std::string stuck = Simpower({L"dump"}).out;
    WatchedProgram hold(BinPath(L"ksidle-hold.exe"), ModuleArgs({L"--run-after", L"60"}));
    ASSERT_TRUE(hold.WaitForOutput("plug-in created")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "journal: Balanced was left held by " + ProcessText(gone) +
                                         ", gone; the module gives its values back when the "
                                         "graph first runs, or at the release if it never does\n"))
        << result.out;
    EXPECT_FALSE(Contains(result.out, "Run: ")) << result.out;
    EXPECT_FALSE(Contains(result.out, "NOT restored")) << result.out;
    // The last release gives back what the gone holder left, as it does after a hold.
    EXPECT_EQ(Simpower({L"dump"}).out, before) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

} // namespace
} // namespace ksidle::simmachine
