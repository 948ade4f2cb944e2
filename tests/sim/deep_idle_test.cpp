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

// Idle disable on mains is what counts, once in effect; battery's value and what is only
// stored change nothing.
TEST_F(DeepIdleModel, NoDeepIdleWhileIdleDisableIsInEffectOnMains) {
    ASSERT_EQ(kAcA[kDisableIndex], 0u);
    EXPECT_EQ(Share(), 6000u);
    struct Case {
        bool ac;
        DWORD value;
        bool activate;
        DWORD share;
    };
    const Case cases[] = {
        {false, 1, true, 6000}, // battery's
        {true, 1, false, 6000}, // stored only
        {true, 1, true, 0},
        {true, 0, true, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ac ? "AC " : "DC ") << c.value);
        ASSERT_TRUE(client.SetValue(kSchemeA, kIdleDisable, c.ac, c.value));
        if (c.activate) {
            ASSERT_TRUE(client.SetActive(kSchemeA));
        }
        EXPECT_EQ(Share(), c.share);
    }
}

TEST_F(DeepIdleModel, NothingToModelBeforeAnyActivation) {
    client.Reset();
    EXPECT_EQ(Share(), std::nullopt);
}

} // namespace
} // namespace ksidle::sim::test
