// The last plug-in released from a host DLL's process detach, with the loader lock held: the
// release returns, and the scheme gets its own values back, on the releasing thread. By default
// and when the process holds only while a plug-in runs: one that ran, one whose hold is in its
// release delay, and one that never ran while a gone holder's values are held, which that
// release gives back; a hold whose monitor thread is registered for power notifications, too.
#include "program_support.h"
#include "configuration.h"
#include "hold_journal.h"
#include "library_fixture.h"
#include "module_path.h"
#include "proc_address.h"
#include "test_schemes.h"
#include "unique_resource.h"
#include "test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace ksidle::module_test {
namespace {

// Generous: a release that returns at all returns within milliseconds.
constexpr DWORD kReleasePatienceMs = 30000;
// Longer than any test: a delay that never runs out by itself.
constexpr DWORD kLongDelayMs = 600000;

DWORD WINAPI FreeHost(LPVOID module) {
    return FreeLibrary(static_cast<HMODULE>(module)) ? ERROR_SUCCESS : GetLastError();
}

enum class Graph {
    NoMode,   // holds from the creation
    Ran,      // holds only while running: ran, and runs still
    InDelay,  // holds only while running: ran and stopped, the hold in its delay
    NeverRan, // holds only while running, never ran, and a gone holder's values are held
};

struct ReleaseCase {
    const char* name;
    Graph graph;
    bool notified = false; // the library takes the monitor thread's registrations
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

void ConfigureHoldWhileRunning(HKEY machine) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(machine, kConfigurationKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    const struct {
        HoldModeSetting setting;
        DWORD value;
    } values[] = {{kHoldWhileRunning, 1}, {kReleaseDelayMs, kLongDelayMs}};
    for (const auto& [setting, value] : values)
        ASSERT_EQ(RegSetValueExW(key.get(), kHoldModeSettings[setting].valueName, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&value), sizeof(DWORD)),
                  ERROR_SUCCESS);
}

// Scheme A as a holder that is gone left it: held, and its record in the journal.
void LeaveAGoneHoldersRecord(const sim::SimClient& sim) {
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        for (const bool ac : {true, false})
            ASSERT_TRUE(sim.SetValue(kSchemeA, kIdleSettings[i].id, ac, Holding(kSchemeA, ac)[i]));
    HoldRecord record;
    record.scheme = kSchemeA;
    record.toPutBack = SchemeValues{SettingsOf(kAcA), SettingsOf(kDcA)};
    HolderEntry gone; // of no process: an entry left by one that ended without giving back
    gone.program = L"killed.exe";
    gone.written = SchemeValues{SettingsOf(kConfigured), SettingsOf(kConfigured)};
    record.holders.push_back(gone);
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Write(record));
}

bool RecordOfALeft() {
    const auto journal = JournalSession::Begin();
    EXPECT_NE(journal, nullptr);
    return journal && journal->Read(kSchemeA).has_value();
}

// Returns once a thread other than these two has called the library: the monitor thread, as
// opposed to the thread that started the hold.
void WaitForACycle(const sim::SimClient& sim, DWORD starter) {
    const DWORD self = GetCurrentThreadId();
    const UniqueHandle called = tools::NewEvent();
    for (int function = 0; function < SimFn_Count; ++function)
        sim.SetCallEvent(function, called.get());
    for (;;) {
        const std::vector<SimCall> log = sim.Log();
        if (std::any_of(log.begin(), log.end(), [&](const SimCall& call) {
                return call.threadId != self && call.threadId != starter;
            }))
            break;
        if (WaitForSingleObject(called.get(), 10000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the monitor thread never called the library";
            break;
        }
    }
    for (int function = 0; function < SimFn_Count; ++function)
        sim.SetCallEvent(function, nullptr);
}

// Frees the host on a thread of its own, which releases the plug-in from the host's detach;
// returns that thread's id once it is done.
DWORD ReleaseFromTheHostsDetach(HMODULE host) {
    DWORD releasing = 0;
    const UniqueHandle releaser(CreateThread(nullptr, 0, &FreeHost, host, 0, &releasing));
    EXPECT_NE(releaser.get(), nullptr);
    if (WaitForSingleObject(releaser.get(), kReleasePatienceMs) == WAIT_TIMEOUT) {
        // The releasing thread holds the loader lock for good: an ordinary end of this process
        // would wait for it too.
        ADD_FAILURE() << "the release from the host's process detach did not return";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    DWORD freed = 0;
    EXPECT_TRUE(GetExitCodeThread(releaser.get(), &freed));
    EXPECT_EQ(freed, static_cast<DWORD>(ERROR_SUCCESS));
    return releasing;
}

HMODULE LoadHost() {
    const HMODULE host = LoadLibraryW(ProgramFolderFile(L"loader_lock_host.dll").c_str());
    EXPECT_NE(host, nullptr) << GetLastError();
    using Creation = HRESULT(__cdecl*)();
    const auto creation = host ? ProcAddress<Creation>(host, "LoaderLockHostCreation") : nullptr;
    EXPECT_NE(creation, nullptr);
    EXPECT_EQ(creation ? creation() : E_FAIL, S_OK);
    return host;
}

HRESULT Notify(HMODULE host, bool running) {
    using NotifyCall = HRESULT(__cdecl*)(BOOL);
    const auto notify = ProcAddress<NotifyCall>(host, "LoaderLockHostNotify");
    return notify != nullptr ? notify(running ? TRUE : FALSE) : E_NOINTERFACE;
}

class LoaderLock : public testing::TestWithParam<ReleaseCase> {};

TEST_P(LoaderLock, LastReleaseFromAHostsProcessDetachReturnsAndGivesTheValuesBack) {
    const Graph graph = GetParam().graph;
    test::RegistryOverride machine{HKEY_LOCAL_MACHINE}; // the configuration key lives here
    if (graph != Graph::NoMode)
        ConfigureHoldWhileRunning(HKEY_LOCAL_MACHINE);
    sim::SimClient sim; // loaded first, so the module's manager binds to it
    LoadTestSchemes(sim);
    sim.SetNotifications(GetParam().notified);
    if (graph == Graph::NeverRan) {
        ASSERT_NO_FATAL_FAILURE(LeaveAGoneHoldersRecord(sim));
    }
    ASSERT_EQ(GetModuleHandleW(L"ksidle.ax"), nullptr);
    const UniqueHandle activated = tools::NewEvent();
    sim.SetCallEvent(SimFn_PowerSetActiveScheme, activated.get());

    const HMODULE host = LoadHost();
    ASSERT_FALSE(HasFailure());
    if (graph != Graph::NoMode) {
        EXPECT_TRUE(sim.Log().empty()) << "a plug-in that never ran holds nothing";
    }
    if (graph == Graph::Ran || graph == Graph::InDelay) {
        ASSERT_EQ(Notify(host, true), S_OK);
        ASSERT_EQ(WaitForSingleObject(activated.get(), kReleasePatienceMs), WAIT_OBJECT_0)
            << "Run started no hold";
        if (graph == Graph::InDelay) {
            ASSERT_EQ(Notify(host, false), S_OK);
        }
    }
    sim.SetCallEvent(SimFn_PowerSetActiveScheme, nullptr);
    ExpectHeld(sim, kSchemeA);
    if (graph != Graph::NeverRan) {
        const std::vector<SimCall> started = sim.Log();
        const auto activation =
            std::find_if(started.begin(), started.end(), [](const SimCall& call) {
                return call.function == SimFn_PowerSetActiveScheme;
            });
        ASSERT_NE(activation, started.end());
        WaitForACycle(sim, activation->threadId); // at least one cycle has begun
        EXPECT_EQ(sim.NotificationCounts().registrations, GetParam().notified ? 3u : 0u)
            << "made before the first cycle";
    }

    sim.ClearLog();
    const DWORD releasing = ReleaseFromTheHostsDetach(host);

    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
    const std::vector<SimCall> log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(log[i].threadId, releasing) << sim::Describe(log[i]);
    EXPECT_FALSE(RecordOfALeft());
    EXPECT_TRUE(ModuleUnloads(L"ksidle.ax"));
    EXPECT_EQ(sim.NotificationCounts().registrations, 0u) << "ended before the thread";
}

INSTANTIATE_TEST_SUITE_P(
    , LoaderLock,
    testing::Values(ReleaseCase{"HoldingFromTheCreation", Graph::NoMode},
                    ReleaseCase{"HoldingFromTheCreationNotified", Graph::NoMode, true},
                    ReleaseCase{"HoldingWhileRunning", Graph::Ran},
                    ReleaseCase{"HoldingWhileRunningNotified", Graph::Ran, true},
                    ReleaseCase{"InTheReleaseDelay", Graph::InDelay},
                    ReleaseCase{"NeverRanWithAGoneHoldersValuesHeld", Graph::NeverRan}),
    [](const auto& info) { return std::string(info.param.name); });

// The release comes while the start that a Run began cannot go on (as one that waits for the
// loader lock cannot): the release stops waiting for it after a while and returns, nothing
// written, and the module's own thread gives the start back once it can go on.
TEST(LoaderLockWhileRunning, ReleaseDuringAStartThatCannotGoOnReturnsAndTheStartIsGivenBack) {
    test::RegistryOverride machine{HKEY_LOCAL_MACHINE};
    ConfigureHoldWhileRunning(HKEY_LOCAL_MACHINE);
    sim::SimClient sim;
    LoadTestSchemes(sim);
    ASSERT_EQ(GetModuleHandleW(L"ksidle.ax"), nullptr);
    const UniqueHandle entered = tools::NewEvent();
    const UniqueHandle goOn = tools::NewEvent(true);
    sim.SetCallGate(SimFn_PowerEnumerate, entered.get(), goOn.get());
    const HMODULE host = LoadHost();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Notify(host, true), S_OK);
    ASSERT_EQ(WaitForSingleObject(entered.get(), kReleasePatienceMs), WAIT_OBJECT_0)
        << "Run started nothing";

    ReleaseFromTheHostsDetach(host);
    ExpectSchemeA(sim, kAcA, kDcA);
    const UniqueHandle activated = tools::NewEvent();
    sim.SetCallEvent(SimFn_PowerSetActiveScheme, activated.get());
    SetEvent(goOn.get());
    // The start's activation and the give-back's.
    const auto activations = [&] {
        const std::vector<SimCall> log = sim.Log();
        return std::count_if(log.begin(), log.end(), [](const SimCall& call) {
            return call.function == SimFn_PowerSetActiveScheme;
        });
    };
    while (activations() < 2)
        ASSERT_EQ(WaitForSingleObject(activated.get(), kReleasePatienceMs), WAIT_OBJECT_0)
            << "the start was not given back";
    sim.SetCallEvent(SimFn_PowerSetActiveScheme, nullptr);
    sim.SetCallGate(SimFn_PowerEnumerate, nullptr, nullptr);
    EXPECT_TRUE(ModuleUnloads(L"ksidle.ax"));
    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
}

} // namespace
} // namespace ksidle::module_test
