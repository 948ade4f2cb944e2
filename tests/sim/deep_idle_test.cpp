// The library's model of the time spent in deep idle, from the values in effect.
#include "proc_address.h"
#include "sim_fixture.h"

#include <optional>

namespace ksidle::sim::test {
namespace {

class DeepIdleModel : public SimTest {
protected:
    std::optional<DWORD> Share() const {
        const auto get =
            ProcAddress<decltype(&::SimGetDeepIdleShare)>(client.module(), "SimGetDeepIdleShare");
        DWORD share = 0;
        if (get == nullptr || !get(&share))
            return std::nullopt;
        return share;
    }
};

// Idle disable of the power source the machine runs on is what counts, once in effect; the other
// source's value and what is only stored change nothing.
TEST_F(DeepIdleModel, NoDeepIdleWhileIdleDisableIsInEffectForThePowerSource) {
    ASSERT_EQ(kAcA[kDisableIndex], 0u);
    EXPECT_EQ(Share(), 6000u);
    struct Case {
        DWORD source;
        bool ac;
        DWORD value;
        bool activate;
        DWORD share;
    };
    const Case cases[] = {
        {kSimMainsPower, false, 1, true, 6000},   // battery's, on mains
        {kSimBatteryPower, false, 1, true, 0},    // battery's, on battery
        {kSimShortTermPower, false, 1, true, 0},  // a UPS is battery
        {kSimMainsPower, true, 1, false, 6000},   // stored only
        {kSimMainsPower, true, 1, true, 0},       //
        {kSimBatteryPower, false, 0, true, 6000}, // mains' on battery
        {kSimMainsPower, true, 0, true, 6000},    //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "source " << c.source << (c.ac ? " AC " : " DC ") << c.value);
        ASSERT_TRUE(client.SetPowerSource(c.source));
        ASSERT_TRUE(client.SetValue(kSchemeA, kIdleDisable, c.ac, c.value));
        if (c.activate) {
            ASSERT_TRUE(client.SetActive(kSchemeA));
        }
        EXPECT_EQ(Share(), c.share);
    }
}

// With idle disable 0, an idle state maximum of 0 in effect allows the shallowest state alone;
// any other, or none in effect (the active scheme does not carry it), caps nothing.
TEST_F(DeepIdleModel, AnIdleStateMaximumOfZeroInEffectKeepsDeepIdleAway) {
    ASSERT_EQ(kAcA[kDisableIndex], 0u);
    const struct Case {
        DWORD cap;
        bool dropped;
        DWORD share;
    } cases[] = {{0, false, 0}, {1, false, 6000}, {15, false, 6000}, {0, true, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << (c.dropped ? ", dropped" : ""));
        LoadTestSchemes(client, 2);
        ASSERT_TRUE(client.SetValue(kSchemeA, kIdleStateMaximum, true, c.cap));
        if (c.dropped) {
            ASSERT_TRUE(client.DropSetting(kSchemeA, kIdleStateMaximum));
        }
        ASSERT_TRUE(client.SetActive(kSchemeA));
        EXPECT_EQ(Share(), c.share);
    }
}

TEST_F(DeepIdleModel, NothingToModelBeforeAnyActivation) {
    client.Reset();
    EXPECT_EQ(Share(), std::nullopt);
}

} // namespace
} // namespace ksidle::sim::test
