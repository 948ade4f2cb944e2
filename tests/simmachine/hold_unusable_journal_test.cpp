// A hold journal that cannot be used as holders use it (its lock kept, its key not to be read,
// written or created): what the commands and a hold say, and what they still give back.
#include "hold_fixtures.h"
#include "key_denial.h"

#include "hold_journal.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace ksidle::simmachine {
namespace {

using test::KeyDenial;

// A journal whose lock another process keeps: both ways of recovering say so and give up.
TEST_F(HoldProgramJournal, AJournalThatCannotBeReadIsReported) {
    Kill(StartHolder());
    UniqueHandle lock(CreateMutexW(nullptr, TRUE, L"Local\\Ambrel.IDLE_Monitor.Holds"));
    ASSERT_NE(lock.get(), nullptr);
    UniqueHandle logon(StartProgram(BinPath(L"ksidle-recover.exe"), {}));
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kJournalUnusable) << status.out << status.err;
    EXPECT_TRUE(Contains(status.err, "cannot be read: another process has kept its lock"))
        << status.err;
    EXPECT_TRUE(Contains(status.err, "; try again once it lets the lock go")) << status.err;
    EXPECT_EQ(ExitCodeOf(logon), kJournalUnusable);
    ReleaseMutex(lock.get());
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// A journal that can be read but not written: --status shows it and says so; a recovery gives
// back what it can, says that it could not clear the journal and exits 7, and the record stays
// for a recovery once the journal can be written again.
TEST_F(HoldProgramJournal, AJournalThatCannotBeWrittenIsShownAndRecoveredAsFarAsItCan) {
    const UniqueHandle holder = StartHolder();
    Kill(holder);
    const KeyDenial denial(JournalKey(), KEY_SET_VALUE);

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "cannot be written")) << status.out;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, "AC demote threshold: 99 -> 40, given back")) << status.out;

    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kJournalUnusable) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, "AC demote threshold: 99 -> 40, given back")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "record could not be removed")) << recover.out;
    EXPECT_TRUE(Contains(recover.err, "could not clear the hold journal")) << recover.err;
    EXPECT_TRUE(HasErrorWithText(recover.err)) << recover.err;
    EXPECT_TRUE(Contains(recover.err, "(regedit, Permissions) and run ksidle-hold --recover again"))
        << recover.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);

    EXPECT_TRUE(Contains(Hold({L"--status"}).out, ProcessText(holder))) << "the record went";
    const ProgramResult logon = RunProgram(BinPath(L"ksidle-recover.exe"), {});
    EXPECT_EQ(logon.exitCode, kJournalUnusable);
    EXPECT_EQ(logon.out + logon.err, "");
}

// A hold that cannot use the journal as it should (the module cannot write it, or nothing can
// read it) says so, and its verdict agrees with what the journal shows, when it can be read:
// values a gone holder left held are not the scheme's own.
TEST_F(HoldProgramJournal, AHoldThatCannotConsultTheJournalSaysSoAndJudgesByWhatItCouldSee) {
    struct Case {
        const char* name;
        DWORD denied;
        const char* said;
    };
    const Case cases[] = {
        {"not written", KEY_SET_VALUE, "cannot be written"},
        {"not read", KEY_QUERY_VALUE, "could not be consulted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        Kill(StartHolder());
        const KeyDenial denial(JournalKey(), c.denied);
        const ProgramResult hold = Hold(HoldArgs(1));
        EXPECT_TRUE(Contains(hold.out, c.said)) << hold.out;
        EXPECT_EQ(CountOf(hold.out, "; a crash or kill of this hold would leave the values held, "
                                    "and no recovery would give them back"),
                  1u)
            << hold.out;
        const bool back = Simpower({L"dump"}).out == before;
        if (c.denied == KEY_SET_VALUE)
            EXPECT_EQ(hold.exitCode, back ? kRestored : kNotRestored) << hold.out << hold.err;
        else
            EXPECT_TRUE(Contains(hold.out, "verdict: restored as far as could be seen"))
                << hold.out;
        if (c.denied != KEY_QUERY_VALUE)
            continue;
        // What the user can do about it, with the system's own words for the refusal.
        for (const wchar_t* command : {L"--status", L"--recover"}) {
            const ProgramResult refused = Hold({command});
            EXPECT_EQ(refused.exitCode, kJournalUnusable) << refused.out << refused.err;
            EXPECT_TRUE(
                Contains(refused.err, "cannot be read: the key cannot be opened: error 5 ("))
                << refused.err;
            EXPECT_TRUE(HasErrorWithText(refused.err)) << refused.err;
            EXPECT_TRUE(
                Contains(refused.err, "(regedit, Permissions) and run ksidle-hold --recover"))
                << refused.err;
        }
    }
}

// A journal that cannot be created (its parent key denies the user new keys) is told as one that
// cannot be written: a crash of the hold would leave its values held with nothing to give them
// back. (Wine creates a key by its whole path below one that refuses new keys all the same, so
// the module here still records its hold; Windows refuses it.)
TEST_F(HoldProgramJournal, AJournalThatCannotBeCreatedIsSaidSo) {
    const std::wstring parent = L"Software\\Ambrel\\IDLE_Monitor";
    {
        UniqueRegKey made;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, parent.c_str(), 0, nullptr, 0, KEY_READ,
                                  nullptr, made.put(), nullptr),
                  ERROR_SUCCESS);
    }
    const KeyDenial denial(parent, KEY_CREATE_SUB_KEY);
    const std::string refused =
        "cannot be written: its key cannot be created: HKEY_CURRENT_USER\\Software\\Ambrel\\"
        "IDLE_Monitor refuses new keys: error 5 (";
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, refused)) << status.out;
    EXPECT_TRUE(Contains(status.out, "holders hold as if there were no journal")) << status.out;
    EXPECT_TRUE(Contains(status.out, "no holders: no scheme is held (the journal's key is not "
                                     "there)\n"))
        << status.out;

    const ProgramResult hold = Hold(HoldArgs(1));
    EXPECT_EQ(hold.exitCode, kRestored) << hold.out << hold.err;
    EXPECT_TRUE(Contains(hold.out, refused)) << hold.out;
    EXPECT_TRUE(Contains(hold.out, "; a crash or kill of this hold would leave the values held, "
                                   "and no recovery would give them back"))
        << hold.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

} // namespace
} // namespace ksidle::simmachine
