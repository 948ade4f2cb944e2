// Windows policies on the simulated library: the access check answers for the settings and power
// sources a policy fixes, whose values are then in effect whatever the schemes store, and the
// policies go only when lifted or when the schemes are emptied or replaced.
#include "proc_address.h"
#include "sim_fixture.h"

#include <optional>

namespace ksidle::sim::test {
namespace {

class SimPolicy : public SimTest {
protected:
    DWORD Check(POWER_DATA_ACCESSOR access, const GUID* setting) const {
        const auto check = ProcAddress<decltype(&::PowerSettingAccessCheck)>(
            client.module(), "PowerSettingAccessCheck");
        return check(access, setting);
    }
    std::optional<DWORD> Share() const {
        const auto get =
            ProcAddress<decltype(&::SimGetDeepIdleShare)>(client.module(), "SimGetDeepIdleShare");
        DWORD share = 0;
        if (get == nullptr || !get(&share))
            return std::nullopt;
        return share;
    }
};

TEST_F(SimPolicy, TheCheckAnswersDisabledByPolicyForWhatAPolicyFixesOnly) {
    constexpr DWORD kOverridden = ERROR_ACCESS_DISABLED_BY_POLICY;
    EXPECT_EQ(Check(ACCESS_AC_POWER_SETTING_INDEX, &kIdleDisable), 0u);
    ASSERT_TRUE(client.SetPolicy(kIdleDisable, true, 0));
    EXPECT_FALSE(client.SetPolicy(kSubgroup, true, 0)) << "no setting";
    const struct Case {
        POWER_DATA_ACCESSOR access;
        const GUID* setting;
        DWORD answer;
    } cases[] = {
        {ACCESS_AC_POWER_SETTING_INDEX, &kIdleDisable, kOverridden},
        {ACCESS_DC_POWER_SETTING_INDEX, &kIdleDisable, 0},
        {ACCESS_AC_POWER_SETTING_INDEX, &kDemoteThreshold, 0},
        {ACCESS_AC_POWER_SETTING_INDEX, &kUnknownScheme, 0},
        {ACCESS_AC_POWER_SETTING_INDEX, nullptr, ERROR_INVALID_PARAMETER},
        {ACCESS_SCHEME, &kIdleDisable, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.access, c.setting), c.answer) << c.access;
    EXPECT_EQ(client.AccessChecks(), 7u);
    EXPECT_TRUE(client.Log().empty()) << "the log holds the ten alone";
}

// The policy's value is in effect, and the model of deep idle follows it; the scheme keeps
// storing what is written, which is in effect again once the policy goes.
TEST_F(SimPolicy, ThePolicysValueIsInEffectWhateverTheSchemeStores) {
    ASSERT_TRUE(client.SetValue(kSchemeA, kIdleDisable, true, 1));
    ASSERT_TRUE(client.SetActive(kSchemeA));
    EXPECT_EQ(Share(), 0u);
    ASSERT_TRUE(client.SetPolicy(kIdleDisable, true, 0));
    EXPECT_EQ(client.ValueInEffect(kIdleDisable, true), 0u);
    EXPECT_EQ(client.ValueInEffect(kIdleDisable, false), kDcA[kDisableIndex]);
    EXPECT_EQ(Share(), 6000u);
    EXPECT_EQ(api.PowerWriteACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, 1), 0u);
    ASSERT_TRUE(client.SetActive(kSchemeA));
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), 1u) << "stored";
    EXPECT_EQ(client.ValueInEffect(kIdleDisable, true), 0u) << "never in effect";

    const std::vector<SimPolicyOverride> policies = client.Policies();
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(policies[0].setting, kIdleDisable));
    EXPECT_EQ(policies[0].ac, TRUE);
    EXPECT_EQ(policies[0].value, 0u);

    ASSERT_TRUE(client.LiftPolicy(kIdleDisable, true));
    EXPECT_EQ(client.ValueInEffect(kIdleDisable, true), 1u);
    EXPECT_EQ(Share(), 0u);
    EXPECT_TRUE(client.LiftPolicy(kIdleDisable, true)) << "none to lift";
}

TEST_F(SimPolicy, PoliciesGoWhenClearedOrTheSchemesAreEmptiedOrReplaced) {
    const struct Case {
        const char* what;
        void (*end)(const SimClient&);
    } cases[] = {
        {"cleared", [](const SimClient& sim) { sim.ClearPolicies(); }},
        {"schemes replaced", [](const SimClient& sim) { sim.LoadStandardSchemes(); }},
        {"reset", [](const SimClient& sim) { sim.Reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(client.SetPolicy(kIdleDisable, true, 0));
        ASSERT_TRUE(client.SetPolicy(kDemoteThreshold, false, 50));
        ASSERT_TRUE(client.RemoveScheme(kSchemeB));
        EXPECT_EQ(client.Policies().size(), 2u) << "a policy is the machine's, not a scheme's";
        c.end(client);
        EXPECT_TRUE(client.Policies().empty());
        EXPECT_EQ(Check(ACCESS_AC_POWER_SETTING_INDEX, &kIdleDisable), 0u);
        LoadTestSchemes(client, 2);
    }
}

} // namespace
} // namespace ksidle::sim::test
