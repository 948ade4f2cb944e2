// ksidle-hold with the idle state maximum configured (the cap: idle disable 0 and the idle state
// maximum 0): the timeline shows it held, the verdict judges it with the others, and a scheme
// that does not carry the setting is named before the hold and judged without it.
#include "hold_fixtures.h"
#include "key_set_aside.h"
#include "machine_dump.h"

#include <gtest/gtest.h>

#include <string>

namespace ksidle::simmachine {
namespace {

class HoldIdleStateMaximum : public HoldOnMachine {
protected:
    void SetUp() override {
        HoldOnMachine::SetUp();
        ASSERT_TRUE(configuration.ok());
        for (const wchar_t* name : {L"m_acIdleDisable", L"m_dcIdleDisable", L"m_acIdleStateMaximum",
                                    L"m_dcIdleStateMaximum"})
            WriteDword(configuration.path(), name, 0);
    }

    static ProgramResult HoldModule() {
        return Hold({L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"1"});
    }

    test::KeySetAside configuration{HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor"};
};

TEST_F(HoldIdleStateMaximum, IsSeenHeldAndJudgedWithTheOthers) {
    const std::string before = Simpower({L"dump"}).out;
    const ProgramResult result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    // Balanced's own is 15.
    EXPECT_TRUE(Contains(result.out, "Balanced: AC idle state maximum 15 -> 0\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: DC idle state maximum 15 -> 0\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "  DC idle state maximum                 15           0"
                                     "          15  restored\n"))
        << result.out;
    EXPECT_FALSE(Contains(result.out, "does not carry")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

TEST_F(HoldIdleStateMaximum, ASchemeThatDoesNotCarryItIsNamedAndHeldWithoutIt) {
    ASSERT_EQ(Simpower({L"drop", L"Balanced", L"idle-state-maximum"}).exitCode, 0u);
    const std::string before = Simpower({L"dump"}).out;
    const ProgramResult result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_EQ(LinesOf(result.out).front(), std::string("Balanced ") + kBalanced +
                                               " does not carry idle state maximum: not held "
                                               "there")
        << result.out;
    // Only Balanced lacks it.
    EXPECT_EQ(CountOf(result.out, "does not carry"), 1u) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 99\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, "idle state maximum ")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

} // namespace
} // namespace ksidle::simmachine
