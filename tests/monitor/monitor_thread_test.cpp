// The monitor thread: first cycle at once, stops while waiting or during a cycle, no stop event,
// one thread at most, and creation failures. Synchronised on the simulated library's call events
// and gates and on the thread's entry into its pause, never on sleeps.
#include "monitor_fixture.h"

#include "monitor_period.h"
#include "program_support.h"
#include "text.h"

#include <thread>

namespace ksidle::monitor_test {
namespace {

// Generous: only a thread that never gets there runs into it.
constexpr DWORD kPatienceMs = 30000;

// Counts thread creations and hands them to the platform.
std::atomic<int> g_threadsCreated{0};
HANDLE WINAPI CountingCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                                   LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                   LPDWORD id) {
    ++g_threadsCreated;
    return CreateThread(security, stack, routine, parameter, flags, id);
}

class MonitorThread : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        g_threadsCreated = 0;
        Seams().createThread = &CountingCreateThread;
    }

    int Cycles() const { return CountCalls(client.Log(), SimFn_PowerGetActiveScheme); }
    HANDLE Thread() const { return PwrManagerToolProbe::Thread(*manager); }
};

// With the stop event already set, a thread that waited before its first cycle would run none.
TEST_F(MonitorThread, FirstCycleRunsBeforeTheFirstWait) {
    PwrManagerTool& m = MakeStarted();
    SetEvent(PwrManagerToolProbe::StopEvent(m));
    ASSERT_EQ(m.StartMonitorThread(), S_OK);
    ASSERT_EQ(WaitForSingleObject(Thread(), kPatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(Cycles(), 1);
    EXPECT_EQ(DecisionTraces(),
              (std::vector<std::string>{"Timer Change Begin", "Same High Low Level",
                                        "Timer Change End"}));
    m.StopMonitorThread();
    EXPECT_EQ(Thread(), nullptr);
}

// What the monitor thread's pause was asked to wait on, and an event set as the thread enters
// it. The real wait follows, so a stop set after the signal still ends that wait.
struct ObservedWait {
    static inline std::atomic<HANDLE> entering{nullptr};
    static inline std::atomic<HANDLE> handle{nullptr};
    static inline std::atomic<DWORD> timeout{0};
    static inline std::atomic<DWORD> result{0};
    static inline std::atomic<int> waits{0};
    static DWORD WINAPI Wait(HANDLE waitedOn, DWORD milliseconds) {
        handle = waitedOn;
        timeout = milliseconds;
        ++waits;
        SetEvent(entering);
        result = WaitForSingleObject(waitedOn, milliseconds);
        return result;
    }
};

TEST_F(MonitorThread, StopWhileWaitingEndsThatWaitWithoutAnotherCycle) {
    const auto entering = tools::NewEvent();
    ObservedWait::entering = entering.get();
    ObservedWait::waits = 0;
    ObservedWait::result = WAIT_FAILED;
    Seams().waitForSingleObject = &ObservedWait::Wait;
    PwrManagerTool& m = MakeStarted();
    ASSERT_EQ(m.StartMonitorThread(), S_OK);
    ASSERT_EQ(WaitForSingleObject(entering.get(), kPatienceMs), WAIT_OBJECT_0);
    EXPECT_EQ(ObservedWait::handle.load(), PwrManagerToolProbe::StopEvent(m));
    EXPECT_EQ(ObservedWait::timeout.load(), kCyclePauseMs);

    m.StopMonitorThread(); // joins
    EXPECT_EQ(Thread(), nullptr);
    EXPECT_EQ(ObservedWait::result.load(), static_cast<DWORD>(WAIT_OBJECT_0))
        << "ended by the stop";
    EXPECT_EQ(ObservedWait::waits.load(), 1);
    EXPECT_EQ(Cycles(), 1);
    // The ending wait consumed the signal, so the event can serve a later thread.
    EXPECT_EQ(WaitForSingleObject(PwrManagerToolProbe::StopEvent(m), 0), WAIT_TIMEOUT);
}

// The pause a test library asks for through its environment variable, and a library without
// the entry point that answers it, as the platform's is.
class CyclePause : public MonitorThread {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(kSimCyclePauseVariable, nullptr);
        MonitorThread::TearDown();
    }

    // The timeout of the first pause of a thread started with the library's answer `text`
    // (null: no answer).
    DWORD FirstPause(const wchar_t* text) {
        EXPECT_TRUE(SetEnvironmentVariableW(kSimCyclePauseVariable, text) || text == nullptr);
        const auto entering = tools::NewEvent();
        ObservedWait::entering = entering.get();
        ObservedWait::timeout = 0;
        Seams().waitForSingleObject = &ObservedWait::Wait;
        PwrManagerTool& m = MakeStarted();
        EXPECT_EQ(m.StartMonitorThread(), S_OK);
        EXPECT_EQ(WaitForSingleObject(entering.get(), kPatienceMs), WAIT_OBJECT_0);
        m.StopMonitorThread();
        manager.reset();
        return ObservedWait::timeout;
    }

    static inline std::wstring variantPath;
    static HMODULE WINAPI LoadWithoutPause(LPCWSTR, HANDLE, DWORD) {
        return LoadLibraryW(variantPath.c_str());
    }
};

TEST_F(CyclePause, ASaneAnswerIsTakenAnyOtherLeavesTwoSeconds) {
    const struct {
        const wchar_t* answer;
        DWORD pause;
    } cases[] = {
        {nullptr, kCyclePauseMs},
        {L"200", 200},
        {L"50", kShortestCyclePauseMs},
        {L"2000", kCyclePauseMs},
        {L"49", kCyclePauseMs},
        {L"2001", 2001},
        {L"600000", kLongestCyclePauseMs},
        {L"600001", kCyclePauseMs},
        {L"0", kCyclePauseMs},
        {L"12x", kCyclePauseMs},
        {L"99999999999", kCyclePauseMs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstPause(c.answer), c.pause) << (c.answer ? Utf8(c.answer) : "none");
}

TEST_F(CyclePause, ALibraryWithoutTheEntryPointLeavesTwoSeconds) {
    variantPath = sim::SimVariantPath(L"SimGetCyclePause");
    Seams().loadLibraryEx = &LoadWithoutPause;
    EXPECT_EQ(FirstPause(L"200"), 2000u) << "the platform's two seconds";
}

// The cycle is held inside its first call. A helper sees the stop request arrive (it consumes
// the event and sets it again) and only then lets the cycle go on.
TEST_F(MonitorThread, StopDuringACycleWaitsForThatCycle) {
    const auto entered = tools::NewEvent();
    const auto release = tools::NewEvent();
    PwrManagerTool& m = MakeStarted();
    client.SetCallGate(SimFn_PowerGetActiveScheme, entered.get(), release.get());
    ASSERT_EQ(m.StartMonitorThread(), S_OK);
    ASSERT_EQ(WaitForSingleObject(entered.get(), kPatienceMs), WAIT_OBJECT_0);
    client.SetCallGate(SimFn_PowerGetActiveScheme, nullptr, nullptr); // later calls pass

    const HANDLE stop = PwrManagerToolProbe::StopEvent(m);
    std::atomic<bool> released{false};
    std::thread helper([&] {
        if (WaitForSingleObject(stop, kPatienceMs) == WAIT_OBJECT_0)
            SetEvent(stop);
        released = true;
        SetEvent(release.get());
    });
    m.StopMonitorThread();
    const std::vector<SimCall> atReturn = client.Log();
    helper.join();

    EXPECT_TRUE(released);
    EXPECT_EQ(CountCalls(atReturn, SimFn_PowerGetActiveScheme), 1);
    // The whole cycle ran: every scheme read and the closing enumeration.
    EXPECT_EQ(CountCalls(atReturn, SimFn_PowerEnumerate), 4);
    EXPECT_EQ(CountCalls(atReturn, SimFn_PowerReadDCValueIndex),
              3 * static_cast<int>(kAlwaysHeldSettingCount)); // three schemes
    EXPECT_EQ(DecisionTraces().back(), "Timer Change End");
    EXPECT_EQ(Thread(), nullptr);
}

HANDLE WINAPI NoEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST_F(MonitorThread, WithoutAStopEventExactlyOneCycleRuns) {
    Seams().createEvent = &NoEvent;
    PwrManagerTool& m = MakeStarted();
    ASSERT_EQ(PwrManagerToolProbe::StopEvent(m), nullptr);
    ASSERT_EQ(m.StartMonitorThread(), S_OK);
    ASSERT_EQ(WaitForSingleObject(Thread(), kPatienceMs), WAIT_OBJECT_0) << "ends on its own";
    EXPECT_EQ(Cycles(), 1);

    // Ended, but the handle is still held: nothing new is created.
    EXPECT_EQ(m.StartMonitorThread(), S_OK);
    EXPECT_EQ(g_threadsCreated.load(), 1);
    m.StopMonitorThread();
    EXPECT_EQ(Thread(), nullptr);
    EXPECT_EQ(Cycles(), 1);
}

TEST_F(MonitorThread, SecondStartCreatesNothingAndStopWithoutThreadDoesNothing) {
    PwrManagerTool& m = MakeStarted();
    m.StopMonitorThread(); // no thread yet
    ASSERT_EQ(m.StartMonitorThread(), S_OK);
    const HANDLE first = Thread();
    EXPECT_EQ(m.StartMonitorThread(), S_OK);
    EXPECT_EQ(Thread(), first);
    EXPECT_EQ(g_threadsCreated.load(), 1);
    m.StopMonitorThread();
    m.StopMonitorThread();
    EXPECT_EQ(Thread(), nullptr);
}

DWORD g_creationError = 0;
HANDLE WINAPI FailingCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                  DWORD, LPDWORD) {
    SetLastError(g_creationError);
    return nullptr;
}

TEST_F(MonitorThread, CreationFailureIsReportedAndMonitoringStillEndsCleanly) {
    const struct {
        DWORD error;
        HRESULT expected;
    } cases[] = {
        {ERROR_NOT_ENOUGH_MEMORY, static_cast<HRESULT>(0x80070008)},
        {0x0001000E, static_cast<HRESULT>(0x8007000E)}, // only the low 16 bits are kept
        {0x8007000E, static_cast<HRESULT>(0x8007000E)}, // negative: passed on unchanged
        {ERROR_SUCCESS, E_FAIL},                        // no code left: still a failure
    };
    Seams().createThread = &FailingCreateThread;
    PwrManagerTool& m = MakeStarted();
    for (const auto& c : cases) {
        g_creationError = c.error;
        EXPECT_EQ(m.StartMonitorThread(), c.expected) << c.error;
        EXPECT_EQ(Thread(), nullptr);
    }
    m.StopMonitorThread();
    m.StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
}

} // namespace
} // namespace ksidle::monitor_test
