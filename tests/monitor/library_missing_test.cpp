// Runs only in the CTest entry that makes PowrProf.dll impossible to load.
#include "monitor_fixture.h"

namespace ksidle::monitor_test {
namespace {

// Every public operation is called once on a manager that has no library bound, in the order a
// host would use them: construct, refresh, start, check, run the thread, stop.
TEST(LibraryMissing, ManagerIsUnboundWithoutEventAndEveryOperationIsInert) {
    // A precondition, not a result: were the library loadable, the manager would bind it and the
    // rest would check nothing.
    ASSERT_EQ(LoadLibraryW(L"PowrProf.dll"), nullptr) << "run with WINEDLLOVERRIDES=powrprof=";
    const test::RegistryOverride hklm;
    test::TraceRecorder traces;
    {
        // The inner scope destroys the manager before the traces are compared, so the list holds
        // its Delete line too.
        PwrManagerTool m;
        EXPECT_EQ(PwrManagerToolProbe::Library(m), nullptr);
        EXPECT_TRUE(PwrManagerToolProbe::Stopped(m));
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(m), kConfigured);
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(m), kConfigured);
        EXPECT_TRUE(PwrManagerToolProbe::Current(m).empty());
        EXPECT_TRUE(PwrManagerToolProbe::Previous(m).empty());
        EXPECT_EQ(PwrManagerToolProbe::StopEvent(m), nullptr);
        EXPECT_EQ(m.RefreshSnapshot(), "m_hPowrProf_DllHandle==NULL");

        m.StartMonitor(nullptr, nullptr);
        EXPECT_TRUE(PwrManagerToolProbe::Stopped(m));
        m.CheckForChanges();
        // No stop event: the one cycle does nothing, the failing wait ends the thread.
        ASSERT_EQ(m.StartMonitorThread(), S_OK);
        // The thread has to end on its own before StopMonitorThread is called, since no event
        // exists that could wake it.
        ASSERT_EQ(WaitForSingleObject(PwrManagerToolProbe::Thread(m), 30000), WAIT_OBJECT_0);
        m.StopMonitorThread();
        EXPECT_EQ(PwrManagerToolProbe::Thread(m), nullptr);
        m.StopMonitor();
    }
    const std::vector<std::string> expected = {"***%%%%%%**** Create PwrManagerTool *****",
                                               "***%%%%%%**** Delete PwrManagerTool *****"};
    // The list is complete: no step between the two lines traced anything.
    EXPECT_EQ(traces.Texts(), expected);
}

} // namespace
} // namespace ksidle::monitor_test
