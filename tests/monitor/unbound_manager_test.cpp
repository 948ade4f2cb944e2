// A manager left unbound, because PowrProf.dll cannot be loaded at all or lacks one of the ten
// entry points, does nothing: every operation of it is checked against one table.
#include "entry_points.h"
#include "monitor_fixture.h"

#include <cstring>
#include <optional>

namespace ksidle::monitor_test {
namespace {

constexpr char kCreateTrace[] = "***%%%%%%**** Create PwrManagerTool *****";
constexpr char kDeleteTrace[] = "***%%%%%%**** Delete PwrManagerTool *****";

SchemeRecord RecordOf(const GUID& scheme) {
    SchemeRecord record;
    record.schemeGuid = scheme;
    record.friendlyName = "Balanced";
    record.acSettings = Settings(kAcA);
    record.dcSettings = Settings(kDcA);
    return record;
}

struct Operation {
    const char* name;
    void (*run)(PwrManagerTool& m);
};

// Each runs on its own; afterwards the manager must have traced nothing, reached no library and
// be as it was: unbound, stopped, with empty snapshots and unchanged configured values.
const Operation kOperations[] = {
    {"ApplySettings",
     [](PwrManagerTool& m) {
         for (const bool makeActive : {true, false}) {
             SchemeRecord record = RecordOf(kSchemeA);
             m.ApplySettings(record, makeActive);
             EXPECT_EQ(record, RecordOf(kSchemeA)) << "makeActive " << makeActive;
         }
     }},
    {"RestoreSettings", [](PwrManagerTool& m) { m.RestoreSettings(RecordOf(kSchemeA), true); }},
    {"RestoreSettings of the null GUID", // not even its trace
     [](PwrManagerTool& m) { m.RestoreSettings(SchemeRecord{}, true); }},
    {"RefreshSnapshot",
     [](PwrManagerTool& m) { EXPECT_EQ(m.RefreshSnapshot(), "m_hPowrProf_DllHandle==NULL"); }},
    {"StartMonitor", [](PwrManagerTool& m) { m.StartMonitor(nullptr, nullptr); }},
    {"StartMonitor with overrides",
     [](PwrManagerTool& m) {
         const ProcessorIdleSettings ac = Settings(kAcB);
         const ProcessorIdleSettings dc = Settings(kDcB);
         m.StartMonitor(&ac, &dc);
     }},
    {"CheckForChanges", [](PwrManagerTool& m) { m.CheckForChanges(); }},
    {"StopMonitor", [](PwrManagerTool& m) { m.StopMonitor(); }},
    {"monitor thread",
     [](PwrManagerTool& m) {
         ASSERT_EQ(m.StartMonitorThread(), S_OK);
         // Without a stop event the one cycle does nothing and the failing wait ends the thread.
         if (PwrManagerToolProbe::StopEvent(m) == nullptr) {
             ASSERT_EQ(WaitForSingleObject(PwrManagerToolProbe::Thread(m), 30000), WAIT_OBJECT_0);
         }
         m.StopMonitorThread();
         EXPECT_EQ(PwrManagerToolProbe::Thread(m), nullptr);
     }},
};

void ExpectUnboundAndStopped(const PwrManagerTool& m) {
    EXPECT_EQ(PwrManagerToolProbe::Library(m), nullptr);
    for (const void* entry : test::EntryPoints(PwrManagerToolProbe::Api(m)))
        EXPECT_EQ(entry, nullptr);
    // A library that cannot serve the ten serves nothing beside them either.
    for (const void* entry : test::OptionalEntryPoints(PwrManagerToolProbe::OptionalApi(m)))
        EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(PwrManagerToolProbe::Stopped(m));
    EXPECT_TRUE(PwrManagerToolProbe::Current(m).empty());
    EXPECT_TRUE(PwrManagerToolProbe::Previous(m).empty());
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(m), kConfigured);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(m), kConfigured);
}

std::wstring Wide(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

// Waits until no module of the power-policy library's name is loaded in this process, as long
// as a thread takes to end; false when one stays.
bool NoPowerPolicyLibraryLoaded() {
    constexpr DWORD kThreadEndMs = 10000;
    const ULONGLONG until = GetTickCount64() + kThreadEndMs;
    while (GetModuleHandleW(L"PowrProf.dll") != nullptr) {
        if (GetTickCount64() > until)
            return false;
        Sleep(10);
    }
    return true;
}

// The entry point that the loaded library lacks; null when there is no library at all.
class UnboundManager : public testing::TestWithParam<const char*> {};

TEST_P(UnboundManager, EveryOperationIsInert) {
    const char* const missing = GetParam();
    const test::RegistryOverride hklm;
    std::optional<sim::SimClient> client;
    if (missing != nullptr) {
        // The manager loads the library by name, which finds the variant only when no other
        // library of that name is loaded: an earlier test's monitor thread gives its reference
        // to the full one back as it ends, after its stop has returned.
        ASSERT_TRUE(NoPowerPolicyLibraryLoaded()) << "another PowrProf.dll stays loaded";
        client.emplace(sim::SimVariantPath(Wide(missing)));
        LoadTestSchemes(*client, 1);
        ASSERT_EQ(GetProcAddress(client->module(), missing), nullptr);
    } else {
        ASSERT_EQ(LoadLibraryW(L"PowrProf.dll"), nullptr) << "run with WINEDLLOVERRIDES=powrprof=";
    }
    test::TraceRecorder traces;
    {
        PwrManagerTool m;
        ExpectUnboundAndStopped(m);
        // Only a manager that loaded a library at all has a stop event.
        EXPECT_EQ(PwrManagerToolProbe::StopEvent(m) != nullptr, missing != nullptr);
        EXPECT_EQ(traces.Texts(), std::vector<std::string>{kCreateTrace});

        for (const Operation& operation : kOperations) {
            SCOPED_TRACE(operation.name);
            traces.Clear();
            const HANDLE stopEvent = PwrManagerToolProbe::StopEvent(m);
            operation.run(m);
            EXPECT_TRUE(traces.Texts().empty());
            ExpectUnboundAndStopped(m);
            EXPECT_EQ(PwrManagerToolProbe::StopEvent(m), stopEvent);
            if (client) {
                EXPECT_TRUE(client->Log().empty());
            }
        }

        // Loaded and given back again counts as loaded; no library at all does not.
        EXPECT_EQ(PwrManagerToolProbe::Bind(m), missing != nullptr);
        EXPECT_EQ(PwrManagerToolProbe::Library(m), nullptr);
    }
    EXPECT_EQ(traces.Texts(), std::vector<std::string>{kDeleteTrace});
    if (client) {
        EXPECT_TRUE(client->Log().empty());
        client.reset();
        EXPECT_EQ(GetModuleHandleW(sim::SimVariantPath(Wide(missing)).c_str()), nullptr)
            << "the variant stayed loaded";
    }
}

std::string CaseName(const testing::TestParamInfo<const char*>& info) {
    return info.param != nullptr ? info.param : "NoLibrary";
}

INSTANTIATE_TEST_SUITE_P(EntryPointMissing, UnboundManager,
                         testing::ValuesIn(test::EntryPointNames()), CaseName);
// Runs only in the CTest entry that makes PowrProf.dll impossible to load.
INSTANTIATE_TEST_SUITE_P(LibraryMissing, UnboundManager,
                         testing::Values(static_cast<const char*>(nullptr)), CaseName);

} // namespace
} // namespace ksidle::monitor_test
