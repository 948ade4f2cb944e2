// Values that a Windows policy overrides: the hold neither writes them nor waits for them, meets
// a policy set during a hold at the next cycle that writes and one lifted at the next cycle, and
// with a library that cannot tell (no PowerSettingAccessCheck) makes exactly the calls it makes
// without a policy.
#include "monitor_fixture.h"

#include "policy_overrides.h"
#include "power_policy_binding.h"

namespace ksidle::monitor_test {
namespace {

constexpr ValueMask kAcIdleDisable = ValueBit(PowerSource::Ac, kIdleDisable);

// The writes of the log, each as "AC idle disable 1".
std::vector<std::string> Writes(const std::vector<SimCall>& log) {
    std::vector<std::string> writes;
    for (const SimCall& call : log) {
        const bool ac = call.function == SimFn_PowerWriteACValueIndex;
        if (!ac && call.function != SimFn_PowerWriteDCValueIndex)
            continue;
        for (std::size_t i = 0; i < kIdleSettingCount; ++i)
            if (IsEqualGUID(call.setting, SettingId(static_cast<IdleSetting>(i))))
                writes.push_back(ValueLabelOf(static_cast<IdleSetting>(i),
                                              ac ? PowerSource::Ac : PowerSource::Dc) +
                                 " " + std::to_string(call.value));
    }
    return writes;
}

bool WritesValue(const std::vector<SimCall>& log, const std::string& label) {
    for (const std::string& write : Writes(log))
        if (write.rfind(label + " ", 0) == 0)
            return true;
    return false;
}

class PolicyOverride : public ManagerTest {
protected:
    void SetAcIdleDisablePolicy() {
        ASSERT_TRUE(client.SetPolicy(SettingId(kIdleDisable), true, 0));
    }
};

TEST_F(PolicyOverride, TheLibraryTellsEachOverriddenValueOfEachPowerSource) {
    OptionalPowerPolicyApi api;
    BindOptionalPowerPolicyApi(client.module(), api);
    ASSERT_TRUE(TellsPolicyOverrides(api));
    EXPECT_EQ(PolicyOverriddenValues(api), 0);
    ASSERT_TRUE(client.SetPolicy(SettingId(kIdleDisable), true, 0));
    ASSERT_TRUE(client.SetPolicy(SettingId(kDemoteThreshold), false, 50));
    EXPECT_EQ(PolicyOverriddenValues(api),
              kAcIdleDisable | ValueBit(PowerSource::Dc, kDemoteThreshold));
    EXPECT_EQ(client.AccessChecks(), 2u * 2u * kAlwaysHeldSettingCount);
}

// The start writes the nine others and activates; the scheme keeps its own value there, which
// the first cycle takes for held: no write, and nothing to put back but the scheme's own.
TEST_F(PolicyOverride, AnOverriddenValueIsNeitherWrittenNorWaitedFor) {
    SetAcIdleDisablePolicy();
    PwrManagerTool& m = Make();
    client.ClearLog();
    m.StartMonitor(nullptr, nullptr);
    EXPECT_EQ(Writes(client.Log()).size(), 2 * kAlwaysHeldSettingCount - 1);
    EXPECT_FALSE(WritesValue(client.Log(), "AC idle disable"));
    EXPECT_EQ(LoggedMutations(), (std::vector<std::string>{"write A", "activate A"}));
    EXPECT_EQ(client.Value(kSchemeA, SettingId(kIdleDisable), true), kAcA[kIdleDisable]);
    EXPECT_EQ(client.ValueInEffect(SettingId(kIdleDisable), true), 0u) << "the policy's";

    Forget();
    m.CheckForChanges();
    m.CheckForChanges();
    EXPECT_EQ(LoggedMutations(), std::vector<std::string>{});
    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
}

// A policy set during a hold changes nothing that cycles without a change see; the next cycle
// that writes leaves the value out. Lifted, it is held again at the next cycle, changed or not.
TEST_F(PolicyOverride, APolicyIsMetAtTheNextCycleThatWritesAndItsLiftingAtTheNext) {
    PwrManagerTool& m = MakeStarted();
    m.CheckForChanges();
    SetAcIdleDisablePolicy();
    Forget();
    DWORD checks = client.AccessChecks();
    m.CheckForChanges();
    EXPECT_EQ(client.AccessChecks(), checks) << "an unchanged cycle checks nothing";
    EXPECT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 77));
    m.CheckForChanges();
    EXPECT_EQ(client.AccessChecks(), checks + 2 * kAlwaysHeldSettingCount) << "one check per value";
    EXPECT_EQ(Writes(client.Log()).size(), 2 * kAlwaysHeldSettingCount - 1);
    EXPECT_FALSE(WritesValue(client.Log(), "AC idle disable"));

    // The scheme's user sets the value the policy overrides: it is the user's to keep.
    EXPECT_TRUE(client.SetValue(kSchemeA, SettingId(kIdleDisable), true, 0));
    Forget();
    m.CheckForChanges();
    EXPECT_EQ(LoggedMutations(), std::vector<std::string>{});

    ASSERT_TRUE(client.LiftPolicy(SettingId(kIdleDisable), true));
    Forget();
    m.CheckForChanges();
    EXPECT_TRUE(WritesValue(client.Log(), "AC idle disable")) << "held again";
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
    Forget();
    checks = client.AccessChecks();
    m.CheckForChanges();
    EXPECT_EQ(client.AccessChecks(), checks) << "nothing overridden: no check without a change";
    m.StopMonitor();
    ProcessorIdleSettings ownAc = Settings(kAcA);
    ownAc.demoteThreshold = 77;
    EXPECT_EQ(SchemeValues(kSchemeA, true), ownAc);
}

std::wstring g_variantPath;
HMODULE WINAPI LoadVariant(LPCWSTR, HANDLE, DWORD) {
    return LoadLibraryW(g_variantPath.c_str());
}

// Without the check a policy is not known: a whole hold makes every call it makes without one.
TEST_F(PolicyOverride, ALibraryThatCannotTellMakesTheCallsOfAHoldWithoutAPolicy) {
    // Start, a quiet cycle, an edit taken over, a switch, a quiet cycle, stop, on `sim`.
    const auto wholeHold = [this](const sim::SimClient& sim) {
        PwrManagerTool& m = Make();
        m.StartMonitor(nullptr, nullptr);
        m.CheckForChanges();
        EXPECT_TRUE(sim.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 77));
        m.CheckForChanges();
        EXPECT_TRUE(sim.SetActive(kSchemeB));
        m.CheckForChanges();
        m.CheckForChanges();
        m.StopMonitor();
        manager.reset();
        return sim.Log();
    };
    const std::vector<SimCall> plain = wholeHold(client);
    g_variantPath = sim::SimVariantPath(L"PowerSettingAccessCheck");
    const sim::SimClient variant(g_variantPath);
    LoadTestSchemes(variant);
    ASSERT_TRUE(variant.SetPolicy(SettingId(kIdleDisable), true, 0));
    Seams().loadLibraryEx = &LoadVariant;
    const std::vector<SimCall> withPolicy = wholeHold(variant);
    Seams().loadLibraryEx = &::LoadLibraryExW;
    ASSERT_EQ(withPolicy.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(sim::Describe(withPolicy[i]), sim::Describe(plain[i])) << i;
    EXPECT_TRUE(WritesValue(withPolicy, "AC idle disable"));
    variant.Reset();
}

} // namespace
} // namespace ksidle::monitor_test
