// ksidle-hold's command line as a user types it: the help, the version, and the arguments it
// refuses.
#include "hold_program.h"

#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ksidle::simmachine {
namespace {

// Every way of asking prints the whole help: what the tool reads and writes, and every exit
// code up to the last one.
TEST(HoldProgram, HelpPrintsTheUsageAndSucceeds) {
    for (const wchar_t* ask : {L"--help", L"-h", L"/?"}) {
        SCOPED_TRACE(Utf8(ask));
        const ProgramResult result = Hold({ask});
        EXPECT_EQ(result.exitCode, kRestored);
        EXPECT_TRUE(Contains(result.out, "Usage: ksidle-hold")) << result.out;
        EXPECT_TRUE(Contains(result.out, "--help, -h, /?")) << result.out;
        EXPECT_TRUE(Contains(result.out, "HKLM\\Software\\Ambrel\\IDLE_Monitor\n")) << result.out;
        EXPECT_TRUE(Contains(result.out, "HKCU\\Software\\Ambrel\\IDLE_Monitor\\Holds"))
            << result.out;
        EXPECT_TRUE(Contains(result.out, "9 --status: a recovery is due")) << result.out;
        EXPECT_TRUE(Contains(result.out, "10 --config: some stored")) << result.out;
        EXPECT_TRUE(Contains(result.out, "HKLM\\Software\\Policies\\Ambrel\\IDLE_Monitor"))
            << result.out;
    }
}

// Each tool says its name and the version its version resource carries, the project's.
TEST(HoldProgram, VersionNamesTheProgramAndTheProjectsVersion) {
    const std::pair<const wchar_t*, std::string> programs[] = {
        {L"ksidle-hold.exe", "ksidle-hold"},
        {L"ksidle-recover.exe", "ksidle-recover"},
    };
    for (const auto& [file, name] : programs) {
        SCOPED_TRACE(name);
        const ProgramResult result = RunProgram(BinPath(file), {L"--version"});
        EXPECT_EQ(result.exitCode, kRestored) << result.err;
        EXPECT_EQ(result.out, name + " " KSIDLE_PROJECT_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
}

// One line that says what is wrong and where to read more, not the whole help.
class HoldBadArguments : public testing::TestWithParam<std::vector<std::wstring>> {};

TEST_P(HoldBadArguments, ExitWithTheUsageCodeAndSayWhy) {
    const ProgramResult result = Hold(GetParam());
    EXPECT_EQ(result.exitCode, kUsage) << result.out << result.err;
    EXPECT_EQ(result.err.rfind("ksidle-hold: ", 0), 0u) << result.err;
    EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, " (see ksidle-hold --help)\n")) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldBadArguments,
    testing::Values(std::vector<std::wstring>{L"--hold"}, std::vector<std::wstring>{L"--seconds"},
                    std::vector<std::wstring>{L"--seconds", L"0"},
                    std::vector<std::wstring>{L"--seconds", L"3s"},
                    std::vector<std::wstring>{L"--interval", L"5"},
                    std::vector<std::wstring>{L"--module"},
                    std::vector<std::wstring>{L"--seconds", L"3", L"extra"},
                    std::vector<std::wstring>{L"--config", L"--seconds", L"1"},
                    std::vector<std::wstring>{L"--version", L"--status"},
                    std::vector<std::wstring>{L"--seconds", L"3", L"--seconds", L"1"},
                    std::vector<std::wstring>{L"--module", L"--seconds", L"1"}));

} // namespace
} // namespace ksidle::simmachine
