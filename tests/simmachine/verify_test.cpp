// ksidle-hold --verify on a simulated machine, whose library models deep idle from the values in
// effect: every verdict, as the user reads it and as its exit code tells it.
#include "programs.h"

#include "hold_journal.h"
#include "hold_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

ProgramResult Verify(const std::vector<std::wstring>& more = {}) {
    std::vector<std::wstring> args = {L"--verify", L"--seconds", L"1", L"--module",
                                      BinPath(L"ksidle.ax")};
    args.insert(args.end(), more.begin(), more.end());
    return RunProgram(BinPath(L"ksidle-hold.exe"), args);
}

// One value of the configuration key that the module reads (in this test's view, which is the
// tool's), set while it lives and then put back as it was.
class ConfiguredValue {
public:
    ConfiguredValue(const wchar_t* name, DWORD value) : m_name(name) {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, m_key.put(),
                            nullptr) != ERROR_SUCCESS)
            return;
        DWORD before = 0;
        DWORD size = sizeof before;
        DWORD type = REG_NONE;
        if (RegQueryValueExW(m_key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&before),
                             &size) == ERROR_SUCCESS &&
            type == REG_DWORD)
            m_before = before;
        m_ok = Set(value);
    }
    ~ConfiguredValue() {
        if (m_before)
            Set(*m_before);
        else if (m_key)
            RegDeleteValueW(m_key.get(), m_name);
    }
    ConfiguredValue(const ConfiguredValue&) = delete;
    ConfiguredValue& operator=(const ConfiguredValue&) = delete;

    bool ok() const { return m_ok; }

private:
    static constexpr const wchar_t* kKey = L"Software\\Ambrel\\IDLE_Monitor";

    bool Set(DWORD value) const {
        return RegSetValueExW(m_key.get(), m_name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                              sizeof value) == ERROR_SUCCESS;
    }

    const wchar_t* m_name;
    UniqueRegKey m_key;
    std::optional<DWORD> m_before;
    bool m_ok = false;
};

// The standard schemes (Balanced active, its AC idle disable 0) and no journal, whatever an
// earlier test left.
class HoldVerify : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        before = Simpower({L"dump"}).out;
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath); }

    std::string before; // the machine before the verify
};

TEST_F(HoldVerify, AHoldThatKeepsDeepIdleAwayIsInEffectAndGivesTheValuesBack) {
    const ProgramResult result = Verify();
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitRestored)) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "(the simulated library's model)")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nthe hold is in place; measuring deep idle for 1 s while "
                                     "holding\nplug-in released\nBalanced: its own values are "
                                     "back\ndeep idle: 60.0 % before, 0.0 % while holding: the "
                                     "hold is in effect\n"))
        << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Each cause that the tool can see is named after the verdict.
TEST_F(HoldVerify, AHoldThatLeavesDeepIdleAllowedIsNotInEffectAndSaysWhy) {
    struct Case {
        const char* what;
        std::optional<DWORD> idleDisable; // configured, when not the default
        std::vector<std::wstring> setup;  // simpower's arguments, when any
        const char* named;
    };
    const Case cases[] = {
        {"idle disable configured 0",
         0u,
         {},
         ": NOT in effect: the configuration holds idle disable 0 on mains (m_acIdleDisable; "
         "ksidle-hold --config shows where it comes from)\n"},
        {"a write the system refuses",
         std::nullopt,
         {L"refuse", L"Balanced", L"idle-disable", L"ac", L"5"},
         ": NOT in effect: Balanced does not hold the configured values: AC idle disable is 0, "
         "configured 1\n"},
        // The hold is in place as far as the module holds: the value it does not write is the
        // policy's, in effect.
        {"a Windows policy",
         std::nullopt,
         {L"policy", L"idle-disable", L"ac", L"0"},
         ": NOT in effect: a Windows policy overrides AC idle disable (in effect: 0): the module "
         "does not write it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ConfiguredValue> configured;
        if (c.idleDisable) {
            configured.emplace(L"m_acIdleDisable", *c.idleDisable);
            ASSERT_TRUE(configured->ok());
        }
        if (!c.setup.empty()) {
            ASSERT_EQ(Simpower(c.setup).exitCode, 0u);
        }
        const ProgramResult result = Verify();
        EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitNotInEffect))
            << result.out << result.err;
        EXPECT_TRUE(Contains(result.out, "\nBalanced: its own values are back\n")) << result.out;
        EXPECT_TRUE(Contains(
            result.out, std::string("deep idle: 60.0 % before, 60.0 % while holding") + c.named))
            << result.out;
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
    }
}

// With idle disable 0, the idle state maximum 0 keeps deep idle away where the active scheme
// carries the setting; a higher one may not, and a scheme without the setting holds none: the
// verdict names either.
TEST_F(HoldVerify, TheIdleStateMaximumKeepsDeepIdleAwayWhereTheSchemeCarriesIt) {
    struct Case {
        const char* what;
        DWORD cap;
        bool dropped; // Balanced does not carry the setting
        DWORD exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"0, carried", 0, false, hold::kExitRestored,
         "deep idle: 60.0 % before, 0.0 % while holding: the hold is in effect\n"},
        {"3, carried", 3, false, hold::kExitNotInEffect,
         ": NOT in effect: the configuration holds idle disable 0 on mains (m_acIdleDisable) with "
         "idle state maximum 3 (m_acIdleStateMaximum), which may allow deep idle\n"},
        {"0, not carried", 0, true, hold::kExitNotInEffect,
         ": NOT in effect: the configuration holds idle disable 0 on mains (m_acIdleDisable), and "
         "Balanced does not carry idle state maximum: not held there\n"},
    };
    const ConfiguredValue idleDisable(L"m_acIdleDisable", 0);
    ASSERT_TRUE(idleDisable.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConfiguredValue cap(L"m_acIdleStateMaximum", c.cap);
        ASSERT_TRUE(cap.ok());
        if (c.dropped) {
            ASSERT_EQ(Simpower({L"drop", L"Balanced", L"idle-state-maximum"}).exitCode, 0u);
        }
        const std::string machine = Simpower({L"dump"}).out;
        const ProgramResult result = Verify();
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_TRUE(Contains(result.out, c.said)) << result.out;
        EXPECT_TRUE(Contains(result.out, "\nBalanced: its own values are back\n")) << result.out;
        EXPECT_EQ(Simpower({L"dump"}).out, machine);
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
    }
}

// Where the configuration holds nothing on battery, on battery the verdict says so, and does not
// wait for a hold that is not to come.
TEST_F(HoldVerify, OnBatteryNotHoldingThereIsNamed) {
    const ConfiguredValue onBattery(L"m_holdOnBattery", 0);
    ASSERT_TRUE(onBattery.ok());
    ASSERT_EQ(Simpower({L"source", L"dc"}).exitCode, 0u);
    const ProgramResult result = Verify();
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitNotInEffect))
        << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "; the module holds nothing (see the verdict)")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nBalanced: its own values are back\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "deep idle: 60.0 % before, 60.0 % while holding: NOT in "
                                     "effect: on battery: nothing held, by configuration "
                                     "(m_holdOnBattery 0)\n"))
        << result.out;
    ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// With deep idle kept away already, a hold could show nothing: the tool says why, and holds
// nothing.
TEST_F(HoldVerify, NoDeepIdleWithNothingHeldGivesNoVerdict) {
    ASSERT_EQ(Simpower({L"set", L"Balanced", L"idle-disable", L"ac", L"1"}).exitCode, 0u);
    const std::string unheld = Simpower({L"dump"}).out;
    const ProgramResult result = Verify();
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitNoVerdict))
        << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "deep idle: 0.0 % before: nothing to compare: this "
                                     "machine's processors show no deep idle even with nothing "
                                     "held (at most 1.0 %)\n"))
        << result.out;
    EXPECT_FALSE(Contains(result.out, "plug-in created")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, unheld);
}

// Another capture application that holds already keeps deep idle away before this hold: the
// figure is named as not of an unheld machine.
TEST_F(HoldVerify, AnotherHolderMakesTheFigureBeforeNoUnheldOne) {
    WatchedProgram other(BinPath(L"ksidle-hold.exe"), {L"--module", BinPath(L"ksidle.ax")});
    ASSERT_TRUE(other.WaitForOutput("plug-in created")) << other.Output();
    const std::string holder =
        "Balanced is held by process " + std::to_string(other.Pid()) + " (ksidle-hold.exe) already";
    const ProgramResult result = Verify();
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitNoVerdict))
        << result.out << result.err;
    EXPECT_TRUE(Contains(
        result.out, "the figure with nothing held is not of an unheld machine: " + holder + "\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "deep idle: 0.0 % before: nothing to compare: " + holder +
                                         "; verify again once it is no longer held\n"))
        << result.out;
    EXPECT_EQ(other.Finish().exitCode, static_cast<DWORD>(hold::kExitRestored));
}

TEST(HoldVerifyHelp, NamesTheCommandAndItsExitCodes) {
    const ProgramResult result = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--help"});
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitRestored));
    for (const char* part : {"ksidle-hold --verify [--seconds S] [--module PATH]\n",
                             "\n11 --verify: no verdict", "\n12 --verify: the hold is NOT"})
        EXPECT_TRUE(Contains(result.out, part)) << part << "\n" << result.out;
}

// --seconds is the measurement's length with --verify and the hold's own without it; what shapes
// a hold's timeline, and the other commands, do not go with --verify.
struct BadVerify {
    std::vector<std::wstring> args;
    const char* said;
};

class HoldVerifyBadArguments : public testing::TestWithParam<BadVerify> {};

TEST_P(HoldVerifyBadArguments, ExitWithTheUsageCodeNamingTheOption) {
    const ProgramResult result = RunProgram(BinPath(L"ksidle-hold.exe"), GetParam().args);
    EXPECT_EQ(result.exitCode, static_cast<DWORD>(hold::kExitUsage)) << result.out << result.err;
    EXPECT_EQ(result.err,
              std::string("ksidle-hold: ") + GetParam().said + " (see ksidle-hold --help)\n");
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldVerifyBadArguments,
    testing::Values(BadVerify{{L"--verify", L"--status"}, "--status takes no other arguments"},
                    BadVerify{{L"--config", L"--verify"}, "--config takes no other arguments"},
                    BadVerify{{L"--verify", L"--version"}, "--version takes no other arguments"},
                    BadVerify{{L"--verify", L"--verify"}, "--verify is given twice"},
                    BadVerify{{L"--verify", L"--run-after", L"1"},
                              "--verify takes only --seconds and --module, not --run-after"},
                    BadVerify{{L"--interval", L"100", L"--verify"},
                              "--verify takes only --seconds and --module, not --interval"},
                    BadVerify{{L"--verify", L"--seconds", L"0"},
                              "--seconds needs a whole number from 1 to 604800"}));

} // namespace
} // namespace ksidle::simmachine
