// Holds beside other holders of the same scheme: whichever ends last gives the values back, and a
// holder that joins takes over an edit the others have not seen yet.
#include "hold_fixtures.h"
#include "machine_dump.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

// Whichever ends first leaves the values to the other: its verdict says so, and the last one's
// verdict judges against the values from before the first hold.
TEST_F(HoldProgramJournal, AHolderThatEndsWhileAnotherHoldsSaysSo) {
    WatchedHold first;
    ASSERT_TRUE(first.Holding()) << first.Output();
    const ProgramResult second = Hold(HoldArgs(1));
    const std::string firstText = "process " + std::to_string(first.Pid()) + " (ksidle-hold.exe)";
    EXPECT_EQ(second.exitCode, kStillHeld) << second.out << second.err;
    EXPECT_TRUE(Contains(second.out, "journal: Balanced is held by " + firstText)) << second.out;
    EXPECT_TRUE(Contains(second.out, "verdict: still held by another holder (process " +
                                         std::to_string(first.Pid()) +
                                         ", ksidle-hold.exe), which gives the values back"))
        << second.out;
    const ProgramResult last = first.Finish();
    EXPECT_EQ(last.exitCode, kRestored) << last.out << last.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

TEST_F(HoldProgramJournal, AHolderThatJoinedAndEndsLastIsRestored) {
    WatchedHold first;
    ASSERT_TRUE(first.Holding()) << first.Output();
    WatchedHold second;
    ASSERT_TRUE(second.Holding()) << second.Output();
    const ProgramResult left = first.Finish();
    EXPECT_EQ(left.exitCode, kStillHeld) << left.out << left.err;
    const ProgramResult last = second.Finish();
    EXPECT_EQ(last.exitCode, kRestored) << last.out << last.err;
    EXPECT_TRUE(Contains(last.out, "\nverdict: restored\n")) << last.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Makes this test process the holder of Balanced that a killed holder was: a live holder that
// writes what the killed one wrote, and whose monitor never gets to look, as if another holder
// came between an edit and its next cycle. Back to a gone holder, for a recovery, at the end.
void TakeOverKilledHoldersEntry(const HolderId& as) {
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    const GUID balanced = {
        0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
    std::optional<HoldRecord> record = journal->Read(balanced);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->holders.size(), 1u);
    record->holders.front().id = as;
    ASSERT_TRUE(journal->Write(*record));
}

// A holder that joins after an outside edit and before the other holders' next cycle takes the
// edit over as that cycle would (a DC edit alone too), instead of writing over it with the values
// to put back.
TEST_F(HoldProgramJournal, AHolderThatJoinsTakesOverAnEditTheOthersHaveNotSeenYet) {
    struct Edit {
        const wchar_t* setting;
        const wchar_t* source;
        const wchar_t* value;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::vector<Edit> kept;
    };
    const Edit acDemote{L"demote-threshold", L"ac", L"77"};
    const Edit dcPromote{L"promote-threshold", L"dc", L"33"};
    const Case cases[] = {
        {"an AC value", {acDemote}, {acDemote}},
        {"an AC and a DC value", {acDemote, dcPromote}, {acDemote, dcPromote}},
        {"a DC value alone", {dcPromote}, {dcPromote}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
        Kill(StartHolder());
        ASSERT_TRUE(MarkThisProcessAsHolder()); // else its entry is a gone holder's
        TakeOverKilledHoldersEntry(CurrentHolder());
        for (const Edit& e : c.edits)
            ASSERT_EQ(Simpower({L"set", L"Balanced", e.setting, e.source, e.value}).exitCode, 0u);
        const ProgramResult joined = Hold(HoldArgs(1));
        EXPECT_EQ(joined.exitCode, kStillHeld) << joined.out << joined.err;
        TakeOverKilledHoldersEntry(HolderId{});
        const ProgramResult recover = Hold({L"--recover"});
        EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
        std::string expected = before;
        for (const Edit& e : c.kept)
            expected = WithBalancedValue(expected, Utf8(e.setting), Utf8(e.source), Utf8(e.value));
        EXPECT_EQ(Simpower({L"dump"}).out, expected);
    }
}

} // namespace
} // namespace ksidle::simmachine
