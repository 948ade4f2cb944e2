// Construction and destruction with the library present and with the platform failing
// underneath (a manager left unbound: unbound_manager_test.cpp).
#include "monitor_fixture.h"

#include <new>

namespace ksidle::monitor_test {
namespace {

using Lifecycle = ManagerTest;

// GetHandleInformation fails on a closed handle and changes nothing on an open one. The answer
// holds only until the system gives the same handle value out again, so ask right after the close.
bool HandleIsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// The first wait shows the event is clear. After SetEvent one wait succeeds and the next times
// out, because an auto-reset event is cleared by the wait it satisfies; a manual-reset one would
// satisfy both. The event is left clear.
bool IsAutoResetAndClear(HANDLE event) {
    if (WaitForSingleObject(event, 0) != WAIT_TIMEOUT)
        return false;
    SetEvent(event);
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0 &&
           WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
}

TEST_F(Lifecycle, ConstructionTakesTheFirstSnapshotAndWritesNothing) {
    PwrManagerTool& m = Make();
    EXPECT_EQ(PwrManagerToolProbe::Library(m), client.module());
    EXPECT_TRUE(PwrManagerToolProbe::Stopped(m));
    EXPECT_EQ(Applied(), SchemeRecord{});
    EXPECT_EQ(Current().size(), 3u);
    // With both snapshots equal, a later check has no difference left over from the construction.
    EXPECT_TRUE(SnapshotsEqual(Previous(), Current()));
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(m), kConfigured);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(m), kConfigured);
    EXPECT_EQ(PwrManagerToolProbe::Thread(m), nullptr);
    ASSERT_NE(PwrManagerToolProbe::StopEvent(m), nullptr);
    EXPECT_TRUE(IsAutoResetAndClear(PwrManagerToolProbe::StopEvent(m)));
    EXPECT_TRUE(LoggedMutations().empty());
    EXPECT_EQ(DecisionTraces(),
              std::vector<std::string>{"***%%%%%%**** Create PwrManagerTool *****"});
}

TEST_F(Lifecycle, DestructionClosesTheEventWritesNothingAndAnotherManagerStartsAfresh) {
    // The handle value is copied out now, as the probe cannot be asked once the manager is gone.
    const HANDLE event = PwrManagerToolProbe::StopEvent(Make());
    Forget();
    manager.reset();
    EXPECT_FALSE(HandleIsOpen(event));
    EXPECT_TRUE(client.Log().empty());
    EXPECT_EQ(DecisionTraces(),
              std::vector<std::string>{"***%%%%%%**** Delete PwrManagerTool *****"});

    // A scheme added between the two managers: a count of 4 instead of 3 shows that the second one
    // reads the schemes itself.
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"Later", kAcD, kDcD));
    PwrManagerTool& again = Make();
    EXPECT_EQ(PwrManagerToolProbe::Library(again), client.module());
    EXPECT_NE(PwrManagerToolProbe::StopEvent(again), nullptr);
    EXPECT_EQ(Current().size(), 4u);
}

// Whoever loaded the library last lets it go; a manager that kept a reference would keep it.
TEST(LifecycleLibrary, DestructionFreesTheLibrary) {
    const test::RegistryOverride hklm;
    {
        // Locals die in reverse order, so the manager lets the library go before the client does,
        // and both have done so before the check below.
        const sim::SimClient client;
        const PwrManagerTool manager;
        ASSERT_EQ(PwrManagerToolProbe::Library(manager), client.module());
    }
    // GetModuleHandleW takes no reference, so null means that the last one is gone.
    EXPECT_EQ(GetModuleHandleW(sim::SimDllPath().c_str()), nullptr);
}

HANDLE WINAPI NoEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WINAPI StatusFails(LPSYSTEM_POWER_STATUS) {
    return FALSE;
}

TEST_F(Lifecycle, FailingEventAndStatusLeaveNullEventAndBatteryStatus) {
    Seams().createEvent = &NoEvent;
    Seams().getSystemPowerStatus = &StatusFails;
    PwrManagerTool& m = Make();
    EXPECT_EQ(PwrManagerToolProbe::StopEvent(m), nullptr);
    EXPECT_EQ(PwrManagerToolProbe::LineStatus(m), kBattery);
    EXPECT_EQ(Current().size(), 3u);
}

// A first snapshot that runs out of memory fails the construction without keeping the library.
int g_statusCalls = 0;
// The first call answers with a zeroed status and the second throws, so the failure comes when the
// construction is already under way.
BOOL WINAPI StatusThenOutOfMemory(LPSYSTEM_POWER_STATUS status) {
    if (++g_statusCalls > 1)
        throw std::bad_alloc();
    *status = SYSTEM_POWER_STATUS{};
    return TRUE;
}

TEST(LifecycleLibrary, ConstructionThatThrowsGivesTheLibraryBack) {
    const test::RegistryOverride hklm;
    {
        const sim::SimClient client;
        LoadTestSchemes(client, 1);
        // The counter is global: without the reset, a repeated run in the same process would throw
        // on the first call.
        g_statusCalls = 0;
        Seams().getSystemPowerStatus = &StatusThenOutOfMemory;
        // No destructor runs for an object whose constructor threw, so the library must be
        // released on the way out of the constructor.
        EXPECT_THROW(PwrManagerTool{}, std::bad_alloc);
        // A plain TEST has no fixture to tidy up; the throwing hook would otherwise stay in place
        // for later tests.
        ResetSeams();
    }
    EXPECT_EQ(GetModuleHandleW(sim::SimDllPath().c_str()), nullptr);
}

} // namespace
} // namespace ksidle::monitor_test
