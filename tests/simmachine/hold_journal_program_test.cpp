// --status, --recover and the logon program on the hold journal that holders share, with
// holders as real processes, and the Event Log's events of a recovery.
#include "channel_output.h"
#include "hold_fixtures.h"
#include "scoped_environment.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "text.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

using test::ScopedEnvironment;

TEST_F(HoldProgramJournal, WithNoJournalNothingIsHeldAndNothingIsGivenBack) {
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "no holders: no scheme is held")) << status.out;
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, "verdict: nothing to give back")) << recover.out;
    // Looking creates no journal.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kHoldsKeyPath, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// --status shows the holder that was killed and what a recovery would do, changing nothing;
// --recover then gives back what the holder left held and leaves an edit made since alone.
TEST_F(HoldProgramJournal, AKilledHolderIsShownGoneAndRecoverGivesItsValuesBack) {
    const UniqueHandle holder = StartHolder();
    Kill(holder);
    const std::string stuck = Simpower({L"dump"}).out;
    ASSERT_NE(stuck, before);

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "\nverdict: a recovery is due: run ksidle-hold --recover"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, "\nBalanced {381B4222-F694-41F0-9685-FF5BB260DF2E}\n"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, ": gone\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "AC demote threshold: 99 -> 40, given back")) << status.out;
    EXPECT_TRUE(Contains(status.out, "record removed")) << status.out;
    EXPECT_EQ(Simpower({L"dump"}).out, stuck);

    ASSERT_EQ(Simpower({L"set", L"Balanced", L"promote-threshold", L"dc", L"77"}).exitCode, 0u);
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, ProcessText(holder) + ", gone")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "AC demote threshold: 99 -> 40, given back")) << recover.out;
    EXPECT_TRUE(Contains(recover.out,
                         "DC promote threshold: 77, left alone: changed since the holder wrote it"))
        << recover.out;
    EXPECT_TRUE(Contains(recover.out, "verdict: complete")) << recover.out;
    const std::string edited = "value {381B4222-F694-41F0-9685-FF5BB260DF2E} promote-threshold dc ";
    std::string expected = before;
    expected.replace(expected.find(edited) + edited.size(), 2, "77");
    // The edit of the active scheme took effect, and with the give-back so did the rest.
    const std::string inEffect = "effect promote-threshold dc ";
    expected.replace(expected.find(inEffect) + inEffect.size(), 2, "77");
    EXPECT_EQ(Simpower({L"dump"}).out, expected);
    const ProgramResult after = Hold({L"--status"});
    EXPECT_EQ(after.exitCode, kRestored) << after.out << after.err;
    EXPECT_TRUE(Contains(after.out, "no holders")) << "the record stayed";
}

// Wine's ReportEventW prints each insertion string on the eventlog channel and the event's id on
// a fixme line: a whole normal hold, from the module in a program of its own, reports nothing;
// each recovery after a killed holder reports that holder's values given back before it exits,
// naming the scheme as the tools do and the occasion it ran at.
TEST_F(HoldProgramJournal, ANormalHoldReportsNothingAndEachRecoveryReportsTheKilledHoldersValues) {
    ChannelOutput channels;
    if (!channels.Available())
        GTEST_SKIP() << "needs with_stderr_file.sh";
    const ScopedEnvironment debug(L"WINEDEBUG", L"-all,+eventlog,fixme+advapi");
    const ProgramResult hold = Hold(HoldArgs(1));
    EXPECT_EQ(hold.exitCode, kRestored) << hold.out << hold.err;
    const std::string holdSaid = channels.Since();
    EXPECT_FALSE(Contains(holdSaid, "ReportEventW")) << holdSaid;
    EXPECT_FALSE(Contains(holdSaid, "RegisterEventSourceW")) << holdSaid;

    const struct Case {
        const wchar_t* program;
        std::vector<std::wstring> args;
        const char* occasion;
        bool quiet; // prints nothing
    } cases[] = {
        {L"ksidle-hold.exe", {L"--recover"}, "on demand by ksidle-hold --recover", false},
        {L"ksidle-recover.exe", {}, "at logon by ksidle-recover", true},
        {L"ksidle-recover.exe",
         {L"--uninstall"},
         "at the uninstall of ksidle by ksidle-recover",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.occasion);
        const UniqueHandle holder = StartHolder();
        Kill(holder);
        channels.Since();
        const ProgramResult recover = RunProgram(BinPath(c.program), c.args);
        EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
        if (c.quiet) {
            EXPECT_EQ(recover.out + recover.err, "");
        }
        const std::string said = channels.Since();
        // One event, id 1000 in hexadecimal, of the "ksidle" source.
        EXPECT_EQ(CountOf(said, "fixme:advapi:ReportEventW"), 1u) << said;
        EXPECT_TRUE(Contains(said, ",0x000003e8,")) << said;
        EXPECT_TRUE(Contains(said, "RegisterEventSourceW ((null),L\"ksidle\")")) << said;
        const std::string insert = "warn:eventlog:ReportEventW L\"";
        for (const std::string& text :
             {std::to_string(GetProcessId(holder.get())) + "\"",
              std::string("Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}\""),
              std::string(c.occasion) + "\"",
              std::string("AC demote threshold back to 40 from 99; ")})
            EXPECT_TRUE(Contains(said, insert + text)) << text << "\n" << said;
        // The program that gave back, by its path (a Z: one, doubled backslashes and all).
        EXPECT_TRUE(Contains(said, Utf8(c.program) + " (process ")) << said;
        EXPECT_EQ(Simpower({L"dump"}).out, before);
    }
}

// A live holder's values are its own to give back: --status says that no recovery is due.
TEST_F(HoldProgramJournal, WhileTheOnlyHolderLivesNoRecoveryIsDue) {
    const UniqueHandle holder = StartHolder();
    const ProgramResult status = Hold({L"--status"});
    Kill(holder);
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, "verdict: held by live holders only")) << status.out;
    EXPECT_EQ(Hold({L"--recover"}).exitCode, kRestored);
}

// The journal key's default value is no record: --status names it as such, --recover removes it,
// and after that the journal is empty.
TEST_F(HoldProgramJournal, TheJournalKeysDefaultValueIsRemovedByARecovery) {
    Kill(StartHolder());
    const std::wstring path = std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    const wchar_t text[] = L"set by hand";
    WriteValue(HKEY_CURRENT_USER, path, nullptr, REG_SZ, text, sizeof text);
    const std::string named =
        "not a record: the key's default value: a name that is no scheme GUID (";

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, named + "a recovery removes it)\n")) << status.out;
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, named + "removed)\n")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "verdict: complete")) << recover.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);

    const ProgramResult again = Hold({L"--status"});
    EXPECT_EQ(again.exitCode, kRestored) << again.out << again.err;
    EXPECT_TRUE(Contains(again.out, "no holders: no scheme is held")) << again.out;
    const ProgramResult recoverAgain = Hold({L"--recover"});
    EXPECT_TRUE(Contains(recoverAgain.out, "verdict: nothing to give back")) << recoverAgain.out;
}

// Any argument but --uninstall or a request for its help or version is refused, and neither a
// refusal nor a request gives anything back: only a recovery does, quietly (the plain logon run
// here, --uninstall in the event test).
TEST_F(HoldProgramJournal, TheLogonProgramGivesBackQuietlyAndRefusesOtherArguments) {
    Kill(StartHolder());
    const std::string stuck = Simpower({L"dump"}).out;
    ASSERT_NE(stuck, before);
    struct Case {
        std::vector<std::wstring> args;
        DWORD exitCode;
        const char* out; // how its standard output begins
        const char* err; // and its standard error
    };
    const Case cases[] = {
        {{L"--recover"}, kUsage, "", "ksidle-recover: unknown argument: --recover\nusage: "},
        {{L"--version", L"now"},
         kUsage,
         "",
         "ksidle-recover: --version takes no other arguments\n"},
        {{L"--uninstall", L"now"},
         kUsage,
         "",
         "ksidle-recover: --uninstall takes no other arguments\n"},
        {{L"/?"}, kRestored, "usage: ksidle-recover [--uninstall | --help | --version]\n", ""},
        {{L"--version"}, kRestored, "ksidle-recover ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.args.front()));
        const ProgramResult result = RunProgram(BinPath(L"ksidle-recover.exe"), c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_EQ(result.err.empty(), *c.err == '\0') << result.err;
        EXPECT_EQ(Simpower({L"dump"}).out, stuck);
    }
    const ProgramResult recover = RunProgram(BinPath(L"ksidle-recover.exe"), {});
    EXPECT_EQ(recover.exitCode, kRestored);
    EXPECT_EQ(recover.out + recover.err, "");
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

} // namespace
} // namespace ksidle::simmachine
