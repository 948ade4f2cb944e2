#include "fresh_process.h"

#include "bench_library.h"
#include "child_process.h"
#include "clocks.h"
#include "com_initialization.h"
#include "configuration.h"
#include "idle_setting_table.h"
#include "linked_plugin.h"
#include "module_calls.h"
#include "monitor_cycle_watch.h"
#include "module_path.h"
#include "monitor_period.h"
#include "plugin_host.h"
#include "proc_address.h"
#include "program_support.h"
#include "registry_scratch.h"
#include "seams.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

constexpr DWORD kPatienceMs = 30000;
// The cycles before this one may still find the manager's own writes, and the pause after the
// first one ends early for the first callbacks: this one finds nothing changed.
constexpr int kCountedCycle = 3;
// The shortest the module takes, so that the cycles to count come quickly: the counts do not
// depend on the pause.
constexpr DWORD kCountedCyclePauseMs = kShortestCyclePauseMs;

// The configuration key with its default values, as on a machine where the module has run
// before: the process reads it rather than making it. The module makes it without the opt-in
// settings, which only an administrator configures.
void WriteConfiguration() {
    UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the configuration key");
    for (const IdleSettingInfo& setting : kIdleSettings) {
        if (setting.optIn)
            continue;
        for (const wchar_t* name : {setting.acValueName, setting.dcValueName}) {
            const DWORD value = setting.configuredDefault;
            RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value);
        }
    }
}

void Wait(HANDLE event, const char* what) {
    if (WaitForSingleObject(event, kPatienceMs) != WAIT_OBJECT_0)
        throw std::runtime_error(std::string("the monitor thread never ") + what);
}

// Holds the monitor thread at each of its pauses until told to go on, or until its stop event
// is set, so that one whole cycle can be counted whatever the machine's load: from one pause to
// the next, nothing of another cycle falls in between. Made after the counter: the pause it
// hands on to is the counted one, and its own calls bypass the counted import table. The pause
// is a wait on the stop event, or with notifications on it and the look-now event.
class PauseGate {
public:
    PauseGate()
        : m_paused(tools::NewEvent()), m_resume(tools::NewEvent()),
          m_pause(Seams().waitForSingleObject), m_notifiedPause(Seams().waitForMultipleObjects) {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        m_setEvent = ProcAddress<decltype(&::SetEvent)>(kernel, "SetEvent");
        m_waitForEither =
            ProcAddress<decltype(&::WaitForMultipleObjects)>(kernel, "WaitForMultipleObjects");
        if (m_setEvent == nullptr || m_waitForEither == nullptr)
            throw std::runtime_error("kernel32 has no SetEvent or WaitForMultipleObjects");
        g_gate = this;
        Seams().waitForSingleObject = &Pause;
        Seams().waitForMultipleObjects = &NotifiedPause;
    }
    ~PauseGate() {
        Seams().waitForSingleObject = m_pause;
        Seams().waitForMultipleObjects = m_notifiedPause;
    }
    PauseGate(const PauseGate&) = delete;
    PauseGate& operator=(const PauseGate&) = delete;

    // Until the monitor thread has come to a pause and is held there.
    void WaitForPause() const { Wait(m_paused.get(), "came to its pause"); }
    void Resume() const { SetEvent(m_resume.get()); }

private:
    // Until the test lets the thread go on.
    static void Hold(HANDLE stop) {
        const PauseGate& gate = *g_gate;
        gate.m_setEvent(gate.m_paused.get());
        const HANDLE either[] = {gate.m_resume.get(), stop};
        // The stop event may reset as this wait ends: set again, the pause finds it set.
        if (gate.m_waitForEither(2, either, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            gate.m_setEvent(stop);
    }

    static DWORD WINAPI Pause(HANDLE stop, DWORD milliseconds) {
        Hold(stop);
        return g_gate->m_pause(stop, milliseconds);
    }

    // The stop event comes first.
    static DWORD WINAPI NotifiedPause(DWORD count, const HANDLE* handles, BOOL all,
                                      DWORD milliseconds) {
        Hold(handles[0]);
        return g_gate->m_notifiedPause(count, handles, all, milliseconds);
    }

    static inline const PauseGate* g_gate = nullptr;

    UniqueHandle m_paused;
    UniqueHandle m_resume;
    decltype(PlatformSeams::waitForSingleObject) m_pause;
    decltype(PlatformSeams::waitForMultipleObjects) m_notifiedPause;
    decltype(&::SetEvent) m_setEvent = nullptr;
    decltype(&::WaitForMultipleObjects) m_waitForEither = nullptr;
};

struct CycleCount {
    ModuleCalls calls;     // on the module's own threads
    CallCounts powerCalls; // power-policy calls, writes among them
};

// The calls of one whole unchanged cycle of the monitor thread, its pause included. The thread
// is left held at the pause that follows it.
CycleCount CountUnchangedCycle(const BenchLibrary& library, const ModuleCallCounter& counter,
                               const PauseGate& gate) {
    for (int cycle = 1; cycle < kCountedCycle; ++cycle) {
        gate.WaitForPause();
        gate.Resume();
    }
    gate.WaitForPause();
    const ModuleCalls before = counter.Others();
    const DWORD logBefore = library.LogCount();
    gate.Resume();
    gate.WaitForPause();
    CycleCount count;
    count.calls = counter.Others() - before;
    count.powerCalls = library.CountCalls(logBefore);
    return count;
}

std::string Numbers(const ModuleCalls& calls) {
    std::string text;
    for (const DWORD count : calls.byFunction)
        text += " " + std::to_string(count);
    return text;
}

// The module's first creation in this process, and its load before it.
int TimeFirstCreation(int schemes) {
    const BenchLibrary library;
    library.Populate(schemes);
    const Stopwatch load;
    const tools::PluginHost host(ProgramFolderFile(L"ksidle.ax"));
    const double loadMs = load.ElapsedMs();
    const DWORD from = library.LogCount();
    const Stopwatch creation;
    ComPtr<tools::AggregatingOuter> plugin = host.CreatePlugin();
    const double creationMs = creation.ElapsedMs();
    MonitorCycleWatch watch(library, from);
    watch.WaitForCycleEnd(kPatienceMs);
    plugin.reset();
    std::printf("%.4f %.4f\n", loadMs, creationMs);
    return 0;
}

// Until the monitor thread has registered for the notifications and they have told it the
// current scheme and power source, which costs it no cycle: the cycles after it are its looks.
void AwaitFirstCallbacks(const BenchLibrary& library) {
    constexpr DWORD kRegistrations = 3; // the active scheme, the power source, suspend and resume
    constexpr DWORD kFirstCallbacks = 2;
    const UniqueHandle called = tools::NewEvent();
    const sim::SimClient& client = library.client();
    client.SetCallbackEvent(called.get());
    for (;;) {
        const SimNotificationCounts counts = client.NotificationCounts();
        if (counts.registrations == kRegistrations && counts.callbacks >= kFirstCallbacks)
            break;
        if (WaitForSingleObject(called.get(), kPatienceMs) != WAIT_OBJECT_0) {
            client.SetCallbackEvent(nullptr);
            throw std::runtime_error("the monitor thread never registered for notifications");
        }
    }
    client.SetCallbackEvent(nullptr);
}

// The module's calls, through the same code linked into this program, whose calls can be
// counted: the start and the release on the host's thread, an unchanged cycle on the module's,
// which the power notifications reach as they do on the platform.
int CountCalls(int schemes) {
    const BenchLibrary library;
    library.Populate(schemes);
    library.client().SetNotifications(true);
    sim::SetCyclePause(kCountedCyclePauseMs);
    const ModuleCallCounter counter;
    const PauseGate gate;
    const ModuleCalls beforeStart = counter.Host();
    ComPtr<tools::AggregatingOuter> plugin = CreateLinkedPlugin();
    const ModuleCalls start = counter.Host() - beforeStart;
    AwaitFirstCallbacks(library);
    const CycleCount cycle = CountUnchangedCycle(library, counter, gate);
    // The release sets the stop event, which lets the held thread go and end its loop.
    const ModuleCalls beforeRelease = counter.Host();
    plugin.reset();
    const ModuleCalls release = counter.Host() - beforeRelease;
    std::printf("%lu %lu\n%s\n%s\n%s\n", static_cast<unsigned long>(cycle.powerCalls.calls),
                static_cast<unsigned long>(cycle.powerCalls.writes), Numbers(start).c_str(),
                Numbers(cycle.calls).c_str(), Numbers(release).c_str());
    return 0;
}

ModuleCalls ReadCalls(std::istream& in) {
    ModuleCalls calls;
    for (DWORD& count : calls.byFunction)
        in >> count;
    return calls;
}

void ReadCounts(const std::string& report, Row& row) {
    std::istringstream in(report);
    in >> row.freshCyclePowerCalls >> row.freshCyclePowerWrites;
    row.freshStart = ReadCalls(in);
    row.freshCycle = ReadCalls(in);
    row.freshRelease = ReadCalls(in);
    if (!in)
        throw std::runtime_error("a child process reported no counts of calls");
}

void MeasureRow(int processes, Row& row) {
    std::vector<double> loads;
    std::vector<double> creations;
    for (int i = 0; i < processes; ++i) {
        ChildProcess child(FreshChildArguments(FreshChild{row.schemes, false}));
        std::istringstream in(child.Finish());
        double load = 0;
        double creation = 0;
        if (!(in >> load >> creation))
            throw std::runtime_error("a child process reported no first creation");
        loads.push_back(load);
        creations.push_back(creation);
    }
    row.freshLoadMs = Median(loads);
    row.freshCreationMs = Median(creations);
    row.freshCreationMaxMs = *std::max_element(creations.begin(), creations.end());
    ChildProcess counting(FreshChildArguments(FreshChild{row.schemes, true}));
    ReadCounts(counting.Finish(), row);
}

} // namespace

void MeasureFreshProcesses(const Options& options, std::vector<Row>& rows) {
    for (Row& row : rows) {
        std::fprintf(stderr, "ksidle-bench: %d schemes: %d fresh processes\n", row.schemes,
                     options.freshProcesses);
        MeasureRow(options.freshProcesses, row);
    }
}

int RunFreshChild(const FreshChild& child) {
    const RegistryScratch registry;
    WriteConfiguration();
    const ComInitialization com(COINIT_MULTITHREADED); // as the host of a capture graph
    const int result = child.count ? CountCalls(child.schemes) : TimeFirstCreation(child.schemes);
    std::fflush(stdout);
    return result;
}

} // namespace ksidle::bench
