// What defeats a hold, met by real processes on the simulated machine: a Windows policy that
// overrides a held value, at the start of a hold and during one, and another program that sets a
// held value back every cycle. Each is named where the user and the administrator look: the
// verdict, --config, --status and the Event Log (Wine's eventlog channel, the event id on the
// fixme line of advapi).
#include "channel_output.h"
#include "hold_fixtures.h"
#include "machine_dump.h"
#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

using test::ScopedEnvironment;

// How the fixme line of advapi shows each event's id.
constexpr char kPolicyEvent[] = "0x000003ee,";  // 1006
constexpr char kSetBackEvent[] = "0x000003ef,"; // 1007

// The words of a value's row in the table of `scheme` ("Balanced {...}").
std::vector<std::string> RowIn(const std::string& out, const std::string& scheme,
                               const std::string& label) {
    const std::size_t table = out.find("\n" + scheme + "\n");
    if (table == std::string::npos)
        return {};
    const std::size_t row = out.find("\n  " + label + " ", table);
    if (row == std::string::npos)
        return {};
    const std::string line = out.substr(row + 1, out.find('\n', row + 1) - row - 1);
    std::vector<std::string> words;
    for (std::size_t from = 0, to; from < line.size(); from = to + 1) {
        to = std::min(line.find(' ', from), line.size());
        if (to > from)
            words.push_back(line.substr(from, to - from));
    }
    return words;
}

const std::vector<std::string> kNotHeldRow = {"AC",      "idle",    "disable",    "0",
                                              "0",       "0",       "overridden", "by",
                                              "Windows", "policy:", "not",        "held"};

class HoldDefeats : public HoldOnMachine {
protected:
    void SetUp() override {
        if (!channels.Available())
            GTEST_SKIP() << "needs with_stderr_file.sh";
        HoldOnMachine::SetUp();
        before = Simpower({L"dump"}).out;
        channels.Since();
    }
    void TearDown() override { Simpower({L"reset"}); }

    const std::string balanced = std::string("Balanced ") + kBalanced;
    const std::string highPerformance = std::string("High performance ") + kHighPerformance;
    const ScopedEnvironment debug{L"WINEDEBUG", L"-all,+eventlog,fixme+advapi"};
    const ScopedEnvironment fastCycles{L"KSIDLE_SIM_CYCLE_PAUSE_MS", L"200"};
    ChannelOutput channels;
    std::string before; // the machine before the case
};

// Overridden from the start: the value is never written, the verdict says so in its row and
// names it, --config says so in its row, and the Event Log hears of it once.
TEST_F(HoldDefeats, APolicyOverrideAtTheStartIsNotHeldAndNamed) {
    ASSERT_EQ(Simpower({L"policy", L"idle-disable", L"ac", L"0"}).exitCode, 0u);
    const ProgramResult config = Hold({L"--config"});
    EXPECT_EQ(config.exitCode, kRestored) << config.out << config.err;
    EXPECT_TRUE(Contains(config.out, "; overridden by Windows policy (AC): not held\n"))
        << config.out;
    EXPECT_EQ(CountOf(config.out, "overridden by Windows policy"), 1u) << config.out;

    const ProgramResult result = Hold({L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_FALSE(Contains(result.out, "Balanced: AC idle disable 0 -> 1")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: DC idle disable 0 -> 1")) << result.out;
    EXPECT_EQ(RowIn(result.out, balanced, "AC idle disable"), kNotHeldRow) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nnot held, overridden by Windows policy: AC idle disable "
                                     "(the module does not write it: the policy's value is in "
                                     "effect whatever a scheme stores)\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    const std::string said = channels.Since();
    EXPECT_EQ(CountOf(said, kPolicyEvent), 1u) << said;
    EXPECT_TRUE(Contains(said, "ReportEventW L\"AC idle disable\"")) << said;
    EXPECT_EQ(CountOf(said, "ReportEventW ("), 1u) << "nothing else reported: " << said;
    ASSERT_EQ(Simpower({L"policy", L"--clear"}).exitCode, 0u);
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// A policy set during a hold is met at the next cycle that writes, here a switch: the scheme
// switched to keeps its own value there, the scheme held before gets its values back as ever.
TEST_F(HoldDefeats, APolicyOverrideDuringAHoldIsMetAtTheNextCycleThatWrites) {
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput("Balanced: AC idle disable 0 -> 1")) << hold.Output();
    ASSERT_EQ(Simpower({L"policy", L"idle-disable", L"ac", L"0"}).exitCode, 0u);
    ASSERT_EQ(Simpower({L"activate", L"High performance"}).exitCode, 0u);
    // The AC values go first: with DC idle disable held, AC idle disable would have been too.
    ASSERT_TRUE(hold.WaitForOutput("High performance: DC idle disable 0 -> 1")) << hold.Output();
    const std::string hpIdleDisable = std::string("value ") + kHighPerformance + " idle-disable ac";
    EXPECT_EQ(DumpLines(Simpower({L"dump"}).out, hpIdleDisable), hpIdleDisable + " 0\n");
    EXPECT_TRUE(Contains(Simpower({L"dump"}).out, "effect idle-disable ac 0\n"));
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_EQ(RowIn(result.out, highPerformance, "AC idle disable"), kNotHeldRow) << result.out;
    EXPECT_EQ(RowIn(result.out, balanced, "AC idle disable"),
              (std::vector<std::string>{"AC", "idle", "disable", "0", "1", "0", "restored"}))
        << result.out;
    const std::string said = channels.Since();
    EXPECT_EQ(CountOf(said, kPolicyEvent), 1u) << said;
    ASSERT_EQ(Simpower({L"policy", L"--clear"}).exitCode, 0u);
    ASSERT_EQ(Simpower({L"activate", L"Balanced"}).exitCode, 0u);
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Another program sets a held value back every cycle: the hold writes it again each time, the
// Event Log hears of it once, and --status shows it while the hold lasts, not after.
TEST_F(HoldDefeats, AValueSetBackEveryCycleIsReportedOnceAndShownWhileItLasts) {
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    ASSERT_TRUE(hold.WaitForOutput("Balanced: AC idle disable 0 -> 1")) << hold.Output();
    const std::string shown = "\nvalues that another program keeps setting back:\n  AC idle "
                              "disable of " +
                              balanced + ": set back to 0, ";
    const std::string writer = "; process " + std::to_string(hold.Pid()) +
                               " (ksidle-hold.exe) writes it again each time\n";
    // The other program: each round sets the value back once the hold has written it again.
    ProgramResult status;
    constexpr int kMostRounds = 40;
    for (int round = 0; round < kMostRounds && !Contains(status.out, shown); ++round) {
        ASSERT_TRUE(DumpComesTo([](const std::string& dump) {
            return Contains(dump, std::string("value ") + kBalanced + " idle-disable ac 1\n");
        }));
        ASSERT_EQ(Simpower({L"set", L"Balanced", L"idle-disable", L"ac", L"0"}).exitCode, 0u);
        status = Hold({L"--status"});
    }
    ASSERT_TRUE(Contains(status.out, shown)) << status.out;
    EXPECT_TRUE(Contains(status.out, writer)) << status.out;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(DumpComesTo([](const std::string& dump) {
            return Contains(dump, std::string("value ") + kBalanced + " idle-disable ac 1\n");
        }));
        ASSERT_EQ(Simpower({L"set", L"Balanced", L"idle-disable", L"ac", L"0"}).exitCode, 0u);
    }
    // The hold goes on: the value is held again, in effect too.
    EXPECT_TRUE(DumpComesTo([](const std::string& dump) { return HeldInEffect(dump, kBalanced); }));
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    const std::string said = channels.Since();
    EXPECT_EQ(CountOf(said, kSetBackEvent), 1u) << said;
    EXPECT_TRUE(Contains(said, "ReportEventW L\"AC idle disable\"\n")) << said;
    EXPECT_TRUE(Contains(said, "ReportEventW L\"" + balanced + "\"\n")) << said;
    EXPECT_TRUE(Contains(said, "ReportEventW L\"0\"\n")) << said;
    EXPECT_TRUE(Contains(said, " times within ")) << said;
    EXPECT_FALSE(Contains(Hold({L"--status"}).out, "keeps setting back")) << "the hold ended";
}

} // namespace
} // namespace ksidle::simmachine
