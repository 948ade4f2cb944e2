#pragma once

#include "idle_setting_table.h"
#include "manager_probe.h"
#include "seams.h"
#include "setting_values.h"
#include "sim_client.h"
#include "test_schemes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ksidle::monitor_test {

using sim::Values;
using namespace ksidle::test; // the shared schemes by their short names

// What an empty configuration key yields.
constexpr ProcessorIdleSettings kConfigured = test::kConfiguredSettings;
// The manager's record of a scheme it wrote those into: it holds no opt-in setting then, and
// keeps the default-constructed value in those fields.
inline const ProcessorIdleSettings kRecordedConfigured = test::Recorded(kConfigured);

constexpr BYTE kMains = 1;
constexpr BYTE kBattery = 0;
constexpr BYTE kUnknownLine = 255;

inline ProcessorIdleSettings Settings(const Values& v) {
    return test::SettingsOf(v);
}
// The manager's record of a scheme that holds v (test::Recorded).
inline ProcessorIdleSettings Recorded(const Values& v) {
    return test::Recorded(test::SettingsOf(v));
}
// What a hold with an empty configuration key leaves in one of the test schemes: the configured
// values of the settings held always, and the scheme's own of the opt-in ones.
inline ProcessorIdleSettings Holding(const GUID& scheme, bool ac) {
    return test::HeldOver(Settings(test::OwnValues(scheme, ac)), kConfigured);
}
inline std::string Key(const GUID& guid) {
    return PwrManagerTool::FormatGuid(guid);
}
inline const GUID& SettingId(IdleSetting setting) {
    return kIdleSettings[setting].id;
}

// The power status the manager reads.
struct FakePowerStatus {
    static inline std::atomic<BYTE> lineStatus{kMains};
    static BOOL WINAPI Read(LPSYSTEM_POWER_STATUS status) {
        *status = SYSTEM_POWER_STATUS{};
        status->ACLineStatus = lineStatus;
        return TRUE;
    }
};

// Decisions only: drops the change and value traces ("*****AC ..." / "*****DC ...").
inline std::vector<std::string> Decisions(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const std::string& text : texts)
        if (text.rfind("*****AC ", 0) != 0 && text.rfind("*****DC ", 0) != 0)
            kept.push_back(text);
    return kept;
}

// Change and value traces only, in order.
inline std::vector<std::string> ValueTraces(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const std::string& text : texts)
        if (text.rfind("*****AC ", 0) == 0 || text.rfind("*****DC ", 0) == 0)
            kept.push_back(text);
    return kept;
}

inline std::string Letter(const SimCall& call) {
    const struct {
        const GUID* guid;
        const char* name;
    } names[] = {{&kSchemeA, "A"}, {&kSchemeB, "B"}, {&kSchemeC, "C"}, {&kSchemeD, "D"}};
    for (const auto& n : names)
        if (IsEqualGUID(*n.guid, call.scheme))
            return n.name;
    return "?";
}

// What changed the schemes, in order: a run of writes to one scheme is one "write X", a scheme
// made active is "activate X". Reads do not show.
inline std::vector<std::string> Mutations(const std::vector<SimCall>& log) {
    std::vector<std::string> seen;
    for (const SimCall& call : log) {
        std::string text;
        if (call.function == SimFn_PowerWriteACValueIndex ||
            call.function == SimFn_PowerWriteDCValueIndex)
            text = "write " + Letter(call);
        else if (call.function == SimFn_PowerSetActiveScheme)
            text = "activate " + Letter(call);
        else
            continue;
        if (seen.empty() || seen.back() != text || text.rfind("write", 0) != 0)
            seen.push_back(text);
    }
    return seen;
}

inline int CountCalls(const std::vector<SimCall>& log, int function) {
    int n = 0;
    for (const SimCall& call : log)
        n += call.function == function ? 1 : 0;
    return n;
}

// The simulated library with schemes A (active), B and C, an empty configuration key, mains power
// and a trace recorder. The manager is made by the test, after any seam it needs.
class ManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // The trace recorder already watches the trace seam; only the platform seams are reset.
        Seams().createThread = &::CreateThread;
        Seams().createEvent = &::CreateEventW;
        Seams().waitForSingleObject = &::WaitForSingleObject;
        FakePowerStatus::lineStatus = kMains;
        Seams().getSystemPowerStatus = &FakePowerStatus::Read;
        // A variant of the library that an earlier test's threads still hold on their way out
        // would be the library this test's manager finds by name.
        ASSERT_TRUE(test::AwaitOnlyModuleNamed(L"PowrProf.dll", client.module(), 30000))
            << "another PowrProf.dll stays loaded";
        LoadTestSchemes(client);
    }

    void TearDown() override {
        if (manager != nullptr)
            manager->StopMonitorThread();
        manager.reset();
        ResetSeams();
        client.Reset();
    }

    PwrManagerTool& Make() {
        manager = std::make_unique<PwrManagerTool>();
        return *manager;
    }

    // Constructed, monitoring started, log and traces emptied.
    PwrManagerTool& MakeStarted() {
        Make().StartMonitor(nullptr, nullptr);
        Forget();
        return *manager;
    }

    void Forget() {
        client.ClearLog();
        traces.Clear();
    }

    // A whole hold: start, a quiet cycle, an edit taken over, a switch, a quiet cycle, stop.
    // afterStart, when given, runs once the start has taken scheme A over.
    void WholeHold(const std::function<void()>& afterStart = nullptr) {
        PwrManagerTool& m = Make();
        m.StartMonitor(nullptr, nullptr);
        if (afterStart)
            afterStart();
        m.CheckForChanges();
        EXPECT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 77));
        m.CheckForChanges();
        EXPECT_TRUE(client.SetActive(kSchemeB));
        m.CheckForChanges();
        m.CheckForChanges();
        m.StopMonitor();
        manager.reset();
    }

    ProcessorIdleSettings SchemeValues(const GUID& scheme, bool ac) const {
        ProcessorIdleSettings s;
        for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
            const auto setting = static_cast<IdleSetting>(i);
            FieldOf(s, setting) = client.Value(scheme, SettingId(setting), ac);
        }
        return s;
    }

    std::vector<std::string> DecisionTraces() const { return Decisions(traces.Texts()); }
    std::vector<std::string> LoggedMutations() const { return Mutations(client.Log()); }

    const SchemeRecord& Applied() const { return PwrManagerToolProbe::Applied(*manager); }
    const SchemeSnapshot& Current() const { return PwrManagerToolProbe::Current(*manager); }
    const SchemeSnapshot& Previous() const { return PwrManagerToolProbe::Previous(*manager); }

    test::RegistryOverride hklm;
    sim::SimClient client;
    test::TraceRecorder traces;
    std::unique_ptr<PwrManagerTool> manager;
};

} // namespace ksidle::monitor_test
