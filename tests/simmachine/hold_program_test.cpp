// ksidle-hold as a user runs it on a simulated machine: its exit codes, its messages, and a
// whole hold of the module.
#include "programs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

constexpr DWORD kRestored = 0;
constexpr DWORD kUsage = 2;
constexpr DWORD kModuleMissing = 3;
constexpr DWORD kNotRegistered = 4;

ProgramResult Hold(const std::vector<std::wstring>& args) {
    return RunProgram(BinPath(L"ksidle-hold.exe"), args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(HoldProgram, HelpPrintsTheUsageAndSucceeds) {
    const ProgramResult result = Hold({L"--help"});
    EXPECT_EQ(result.exitCode, kRestored);
    EXPECT_TRUE(Contains(result.out, "Usage: ksidle-hold")) << result.out;
}

class HoldBadArguments : public testing::TestWithParam<std::vector<std::wstring>> {};

TEST_P(HoldBadArguments, ExitWithTheUsageCodeAndSayWhy) {
    const ProgramResult result = Hold(GetParam());
    EXPECT_EQ(result.exitCode, kUsage) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "ksidle-hold: ")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Usage: ksidle-hold")) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldBadArguments,
                         testing::Values(std::vector<std::wstring>{L"--hold"},
                                         std::vector<std::wstring>{L"--seconds"},
                                         std::vector<std::wstring>{L"--seconds", L"0"},
                                         std::vector<std::wstring>{L"--seconds", L"3s"},
                                         std::vector<std::wstring>{L"--interval", L"5"},
                                         std::vector<std::wstring>{L"--module"},
                                         std::vector<std::wstring>{L"--seconds", L"3", L"extra"}));

// Cases that get past the power-policy checks need the standard schemes, whatever an earlier
// test left in the shared store.
class HoldOnMachine : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u); }
};

TEST_F(HoldOnMachine, AModuleThatIsNotThereIsReportedAsMissing) {
    const ProgramResult result =
        Hold({L"--module", BinPath(L"no-such-folder\\ksidle.ax"), L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "cannot load the module")) << result.err;
}

// A copy of the tool alone in a folder of its own, removed afterwards.
class LoneCopy {
public:
    LoneCopy() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_folder =
            std::wstring(temp) + L"ksidle-hold-alone-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_folder.c_str(), nullptr);
        m_exe = m_folder + L"\\ksidle-hold.exe";
        CopyFileW(BinPath(L"ksidle-hold.exe").c_str(), m_exe.c_str(), FALSE);
    }
    ~LoneCopy() {
        DeleteFileW(m_exe.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    LoneCopy(const LoneCopy&) = delete;
    LoneCopy& operator=(const LoneCopy&) = delete;
    const std::wstring& exe() const { return m_exe; }

private:
    std::wstring m_folder;
    std::wstring m_exe;
};

TEST_F(HoldOnMachine, WithoutRegistrationOrAModuleBesideItTheClassIsNotRegistered) {
    LoneCopy copy;
    ASSERT_NE(GetFileAttributesW(copy.exe().c_str()), INVALID_FILE_ATTRIBUTES);
    const ProgramResult result = RunProgram(copy.exe(), {L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kNotRegistered) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "not registered")) << result.err;
}

// The main job: the module holds the active scheme at the configured values and puts every
// value back when the plug-in goes.
TEST_F(HoldOnMachine, AHoldOfTheModuleEndsRestored) {
    const std::string before = Simpower({L"dump"}).out;
    const ProgramResult result = RunProgram(
        BinPath(L"ksidle-hold.exe"), {L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"3"});
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    // Balanced's own AC demote threshold is 40; the module holds 99 by default.
    EXPECT_TRUE(Contains(result.out, "Balanced: AC DemoteThreshold 40 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "plug-in released")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

} // namespace
} // namespace ksidle::simmachine
