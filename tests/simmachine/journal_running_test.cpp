// Holders that hold only while their plug-in runs, as separate processes of one user: a plug-in
// created and left stopped holds nothing and is no holder in the journal, and one killed while
// running is given back when the next hold starts, at its Run, or at the last release of a
// process that never ran. The table that --status reads survives writers killed mid-write.
#include "journal_fixture.h"

#include "configuration.h"
#include "journal_view.h"
#include "running_state.h"
#include "running_view.h"
#include "standard_schemes.h"
#include "unique_resource.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;

// Entry 0 of the standard schemes must be Balanced's, since the tests compare these values with
// what is read back from kBalancedScheme and with its record's toPutBack.
const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);
// Longer than any test: only the last release ends a hold.
constexpr DWORD kLongDelayMs = 600000;

class RunningHolders : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        if (HasFatalFailure())
            return;
        Configure(OwnArchitecture().configurationView, DefaultConfigured(kBalancedScheme));
        ConfigureHoldWhileRunning(kLongDelayMs);
    }

    bool BalancedHeld() const {
        return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme);
    }

    // What --status shows of the process.
    static std::optional<RunningStateNote> NoteOf(const HolderProcess& holder) {
        // Notes are matched by process id alone. An empty result means the process shows no state,
        // which the tests expect of one that was released or killed.
        for (const RunningStateNote& note : ReadRunningStates())
            if (note.process.processId == holder.Pid())
                return note;
        return std::nullopt;
    }
    // What ksidle-hold --status prints of the processes in the mode.
    static std::string StatusText() {
        // Closing the temporary file also deletes it. A failure throws because gtest's fatal
        // assertions work only in functions that return void.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
        if (!file)
            throw std::runtime_error("no temporary file");
        hold::PrintRunningStates(file.get());
        // A stream needs repositioning between writing and reading, and the text starts at the
        // beginning.
        std::rewind(file.get());
        std::string text;
        char buffer[4096];
        // Reads until a call returns nothing: 5000 bytes would come as 4096, then 904, then 0.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
            text.append(buffer, n);
        return text;
    }
    static std::string Line(const HolderProcess& holder) {
        // Stops before the start time, which differs in each run.
        return "  process " + std::to_string(holder.Pid()) + " (journal_holder.exe), since ";
    }
    static bool Shows(const HolderProcess& holder, RunningState state) {
        const std::optional<RunningStateNote> note = NoteOf(holder);
        return note && note->state == state;
    }

    // A holder in the mode that runs its plug-in and is killed while it holds.
    void KillAHolderWhileItHolds() {
        auto killed = Start(OwnArchitecture(), "killed");
        killed->Create();
        killed->Run();
        ASSERT_TRUE(WaitFor([&] {
            const auto record = RecordOf(kBalancedScheme);
            return BalancedHeld() && record && HasHolder(*record, killed->Pid());
        }));
        killed->Kill();
        EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
            << "as the killed holder left it";
        EXPECT_FALSE(NoteOf(*killed)) << "an ended process shows nothing";
    }
};

TEST_F(RunningHolders, OneRunningAndOneStoppedHoldOnlyForTheRunningOne) {
    auto stopped = Start(OwnArchitecture(), "stopped");
    stopped->Create();
    EXPECT_EQ(Values(kBalancedScheme), kOwnBalanced) << "a stopped plug-in holds nothing";
    ExpectJournalEmpty();
    EXPECT_TRUE(WaitFor([&] { return Shows(*stopped, RunningState::NothingRuns); }));

    auto running = Start(OwnArchitecture(), "running");
    running->Create();
    running->Run();
    ASSERT_TRUE(WaitFor([&] { return BalancedHeld(); }));
    ASSERT_TRUE(WaitFor([&] {
        const auto record = RecordOf(kBalancedScheme);
        return record && HasHolder(*record, running->Pid());
    }));
    const auto record = RecordOf(kBalancedScheme);
    EXPECT_EQ(record->holders.size(), 1u);
    EXPECT_FALSE(HasHolder(*record, stopped->Pid()));
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
    EXPECT_TRUE(WaitFor([&] { return Shows(*running, RunningState::Holding); }));
    const std::string both = StatusText();
    EXPECT_NE(both.find(Line(*stopped)), std::string::npos) << both;
    EXPECT_NE(both.find(": no plug-in runs: holds nothing\n"), std::string::npos) << both;
    EXPECT_NE(both.find(": a plug-in runs: holding\n"), std::string::npos) << both;

    // The stopped one goes and leaves the hold alone; the running one's Stop is within its
    // delay, and its release gives back at once.
    stopped->Release();
    stopped->End();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    EXPECT_FALSE(NoteOf(*stopped));
    running->Stop();
    EXPECT_TRUE(WaitFor([&] { return Shows(*running, RunningState::InDelay); }));
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG inAMinute =
        ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) + 60ULL * 10000000;
    EXPECT_GT(NoteOf(*running)->releaseAt, inAMinute) << "the delay ends in ten minutes";
    const std::string delayed = StatusText();
    EXPECT_NE(delayed.find(Line(*running)), std::string::npos) << delayed;
    // To the millisecond, as the timeline of ksidle-hold gives it.
    EXPECT_NE(delayed.find(
                  ": no plug-in runs any more: inside its release delay, the hold ends at " +
                  hold::LocalTimeText(NoteOf(*running)->releaseAt, hold::TimeDetail::Milliseconds) +
                  " unless one runs again\n"),
              std::string::npos)
        << delayed;
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    running->Release();
    EXPECT_FALSE(NoteOf(*running));
    EXPECT_EQ(StatusText(), "") << "no process in the mode is left";
    EXPECT_EQ(Values(kBalancedScheme), kOwnBalanced);
    running->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

TEST_F(RunningHolders, AHolderKilledWhileRunningIsGivenBackAtTheNextRun) {
    KillAHolderWhileItHolds();
    if (HasFatalFailure())
        return;

    // A creation starts no hold, so it recovers nothing yet.
    auto next = Start(OwnArchitecture(), "next");
    next->Create();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    EXPECT_TRUE(WaitFor([&] { return Shows(*next, RunningState::NothingRuns); }));
    next->Run();
    ASSERT_TRUE(WaitFor([&] {
        const auto record = RecordOf(kBalancedScheme);
        return record && HasHolder(*record, next->Pid()) && record->holders.size() == 1;
    }));
    EXPECT_EQ(RecordOf(kBalancedScheme)->toPutBack, Recorded(kOwnBalanced));
    next->Release();
    next->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A process whose plug-in never runs holds nothing, but its last release still gives back what
// a gone holder left, as the end of every process's last plug-in does.
TEST_F(RunningHolders, AHolderKilledWhileRunningIsGivenBackAtTheLastReleaseOfAPluginThatNeverRan) {
    KillAHolderWhileItHolds();
    if (HasFatalFailure())
        return;
    auto next = Start(OwnArchitecture(), "next");
    next->Create();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    next->Release();
    EXPECT_EQ(Values(kBalancedScheme), kOwnBalanced) << "not given back at the release";
    next->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// Slots of the table left half-written, as by processes killed between their writes, every one
// of them: --status returns, and a holder that comes later takes one, since their owners are
// gone, and shows.
TEST_F(RunningHolders, HalfWrittenSlotsOfProcessesThatEndedAreFreeAgain) {
    DWORD ended = 0;
    {
        auto gone = Start(OwnArchitecture(), "gone");
        ended = gone->Pid();
        gone->End();
    }
    // The table lives while any process keeps it open, as this one does to the end.
    const UniqueHandle table(CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
        static_cast<DWORD>(kRunningSlotCount * sizeof(RunningStateSlot)), kRunningTableName));
    ASSERT_TRUE(table) << GetLastError();
    const UniqueMappedView view(MapViewOfFile(table.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_TRUE(view) << GetLastError();
    auto* const slots = static_cast<RunningStateSlot*>(view.get());
    for (std::size_t i = 0; i < kRunningSlotCount; ++i) {
        slots[i].processId = static_cast<LONG>(ended);
        slots[i].version = 1; // odd: a write begun and never finished
    }

    constexpr DWORD kStatusPatienceMs = 30000;
    const ProgramResult none =
        RunProgram(BinPath(L"ksidle-hold.exe"), {L"--status"}, kStatusPatienceMs);
    ASSERT_NE(none.exitCode, static_cast<DWORD>(WAIT_TIMEOUT)) << "--status did not return";
    EXPECT_EQ(none.out.find(" (journal_holder.exe), since "), std::string::npos) << none.out;

    auto next = Start(OwnArchitecture(), "next");
    next->Create();
    EXPECT_TRUE(WaitFor([&] { return Shows(*next, RunningState::NothingRuns); }))
        << "no slot taken";
    next->Run();
    ASSERT_TRUE(WaitFor([&] { return Shows(*next, RunningState::Holding); }));
    const ProgramResult holding =
        RunProgram(BinPath(L"ksidle-hold.exe"), {L"--status"}, kStatusPatienceMs);
    EXPECT_NE(holding.out.find(Line(*next)), std::string::npos) << holding.out;
    EXPECT_NE(holding.out.find(": a plug-in runs: holding\n"), std::string::npos) << holding.out;
    next->Release();
    next->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

} // namespace
} // namespace ksidle::simmachine
