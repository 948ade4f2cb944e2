// ksidle-hold --status and --recover on the simulated library in memory, where a failing write
// can be had: what they print and their exit codes for the cases a separate process cannot set
// up. Each test program has a current-user key, and so a journal, of its own.
#include "journal_commands.h"

#include "hold_options.h"
#include "hold_journal.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "pending_hold.h"
#include "event_log_recorder.h"
#include "event_table.h"
#include "recovery_run.h"
#include "seams.h"
#include "setting_values.h"
#include "sim_client.h"
#include "sim_settings.h"
#include "standard_schemes.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ksidle::hold {
namespace {

constexpr int kComplete = kExitRestored;
constexpr int kNotComplete = kExitNotRestored;
constexpr int kRecoveryDue = kExitRecoveryDue;
constexpr GUID kGoneScheme = {0x5EED0001, 0x0001, 0x0001, {0, 0, 0, 0, 0, 0, 0, 9}};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Printed {
    int exitCode = 0;
    std::string out;
};

// Runs a command with its output caught in a temporary file.
Printed Capture(int (*command)(std::FILE*, std::FILE*)) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file)
        throw std::runtime_error("no temporary file");
    Printed printed;
    printed.exitCode = command(file.get(), file.get());
    std::rewind(file.get());
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        printed.out.append(buffer, n);
    return printed;
}

SchemeValues StandardBalanced() {
    return test::SchemeValuesOf(sim::kStandardBalanced.ac, sim::kStandardBalanced.dc);
}

const GUID& SettingIdOfValue(std::size_t i) {
    return kIdleSettings[SettingOfValue(i)].id;
}

bool IsAc(std::size_t i) {
    return SourceOfValue(i) == PowerSource::Ac;
}

// The AC values of a scheme, as a version that held those only writes its records.
constexpr ValueMask AcValues() {
    unsigned mask = 0;
    for (std::size_t s = 0; s < kIdleSettingCount; ++s)
        mask |= ValueBit(PowerSource::Ac, static_cast<IdleSetting>(s));
    return static_cast<ValueMask>(mask);
}

class JournalCommands : public testing::Test {
protected:
    void SetUp() override {
        m_sim.Reset();
        ASSERT_TRUE(m_sim.LoadStandardSchemes());
    }
    void TearDown() override {
        ResetSeams();
        m_sim.ClearFailures();
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
    }

    SchemeValues Balanced() const {
        SchemeValues values;
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            ValueAt(values, i) = m_sim.Value(sim::kBalancedScheme, SettingIdOfValue(i), IsAc(i));
        return values;
    }

    // Balanced held at the configured defaults by a holder whose process id now belongs to
    // another process (this one): a holder that is gone.
    void LeaveBalancedHeld() const {
        const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            m_sim.SetValue(sim::kBalancedScheme, SettingIdOfValue(i), IsAc(i), ValueAt(held, i));
        WriteRecord(sim::kBalancedScheme, StandardBalanced(), held);
    }

    static void WriteRecord(const GUID& scheme, const SchemeValues& toPutBack,
                            const SchemeValues& written, ValueMask held = kAllValues) {
        HoldRecord record;
        record.scheme = scheme;
        record.toPutBack = toPutBack;
        record.held = held;
        HolderEntry gone = CurrentHolderEntry(written);
        gone.id.creationTime -= 1;
        record.holders.push_back(gone);
        const auto journal = JournalSession::Begin();
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->Write(record));
    }

    static std::wstring JournalKeyPath() {
        return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    }

    static std::size_t JournalValues() {
        const auto journal = JournalSession::Begin();
        const JournalContents contents = journal->ReadAll();
        return contents.records.size() + contents.bad.size();
    }

    sim::SimClient m_sim;
};

TEST_F(JournalCommands, AWriteThatFailsKeepsTheRecordUntilARecoveryGetsThrough) {
    LeaveBalancedHeld();
    m_sim.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    const Printed failed = Capture(RecoverNow);
    EXPECT_EQ(failed.exitCode, kNotComplete) << failed.out;
    EXPECT_TRUE(Contains(failed.out,
                         "AC demote threshold: 99 -> 40, could not be written; kept for a "
                         "later recovery"))
        << failed.out;
    EXPECT_TRUE(Contains(failed.out, "DC demote threshold: 99 -> 30, given back")) << failed.out;
    EXPECT_TRUE(Contains(failed.out, "  record kept for a later recovery")) << failed.out;
    EXPECT_TRUE(Contains(failed.out, "verdict: NOT complete")) << failed.out;
    EXPECT_EQ(JournalValues(), 1u);

    m_sim.ClearFailures();
    const Printed recovered = Capture(RecoverNow);
    EXPECT_EQ(recovered.exitCode, kComplete) << recovered.out;
    EXPECT_TRUE(Contains(recovered.out, "AC demote threshold: 99 -> 40, given back"))
        << recovered.out;
    EXPECT_EQ(Balanced(), StandardBalanced());
    EXPECT_EQ(JournalValues(), 0u);
}

// Another process that holds, while this lives: its mark, as a live holder keeps it.
class LiveHolder {
public:
    explicit LiveHolder(const SchemeValues& written) : m_entry(CurrentHolderEntry(written)) {
        m_entry.id.processId += 4;
        m_entry.id.creationTime += 1;
        m_mark.reset(CreateEventW(nullptr, TRUE, FALSE, HolderMarkName(m_entry.id).c_str()));
    }
    const HolderEntry& Entry() const { return m_entry; }

private:
    HolderEntry m_entry;
    UniqueHandle m_mark;
};

std::string ProcessText(const HolderId& holder) {
    return "process " + std::to_string(holder.processId) + " (";
}

// Every trace of a holder that is gone makes a recovery due: its entry beside a live holder's,
// and the value of its own that it keeps until it can join the record (it started while the lock
// was busy, and was killed before it could join), alone or beside a live holder's record.
TEST_F(JournalCommands, StatusSaysARecoveryIsDueForEveryTraceOfAGoneHolder) {
    const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
    struct Case {
        const char* name;
        bool gonesRecord;    // the gone holder's entry is in the record, else in its own value
        bool liveInRecord;   // a live holder's entry is in the record
        const char* outcome; // what a recovery would do with the record
    };
    const Case cases[] = {
        {"a gone entry beside a live one", true, true, ", gone, removed"},
        {"a gone holder's own value alone", false, false, "record removed"},
        {"a gone holder's own value beside a live record", false, true, ", gone, removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            m_sim.SetValue(sim::kBalancedScheme, SettingIdOfValue(i), IsAc(i), ValueAt(held, i));
        const LiveHolder live(held);
        HoldRecord record;
        record.scheme = sim::kBalancedScheme;
        record.toPutBack = StandardBalanced();
        // This process's entries count as a gone holder's: it recovers, it holds nothing.
        const HolderEntry gone = CurrentHolderEntry(held);
        if (c.liveInRecord)
            record.holders.push_back(live.Entry());
        if (c.gonesRecord)
            record.holders.push_back(gone);
        if (!record.holders.empty()) {
            const auto journal = JournalSession::Begin();
            ASSERT_TRUE(journal);
            ASSERT_TRUE(journal->Write(record));
        }
        if (!c.gonesRecord) {
            HoldRecord own = record;
            own.holders = {gone};
            ASSERT_TRUE(WritePending(JournalKeyPath(), ThisMachine(), own, kAllValues));
        }
        const Printed status = Capture(ShowStatus);
        EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out;
        EXPECT_TRUE(Contains(status.out, ProcessText(gone.id))) << status.out;
        EXPECT_TRUE(Contains(status.out, c.outcome)) << status.out;
        EXPECT_EQ(Contains(status.out, "has not joined the record"), !c.gonesRecord) << status.out;
        if (!c.liveInRecord) {
            EXPECT_TRUE(Contains(status.out, "AC demote threshold: 99 -> 40, given back"))
                << status.out;
        }
        EXPECT_EQ(Balanced(), held) << "--status wrote";
    }
}

// The Event Log hears which gone holder's values went back where, and when: each value once, as
// it goes back; a recovery that gives nothing back reports nothing.
TEST_F(JournalCommands, ValuesGivenBackAreReportedWithTheGoneHolderTheSchemeAndTheValues) {
    test::EventLogRecorder log;
    LeaveBalancedHeld();
    m_sim.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Capture(RecoverNow).exitCode, kNotComplete);
    m_sim.ClearFailures();
    EXPECT_EQ(Capture(RecoverNow).exitCode, kComplete);
    EXPECT_EQ(Capture(RecoverNow).exitCode, kComplete);

    const std::vector<test::LoggedEvent> events = log.Events();
    ASSERT_EQ(events.size(), 2u);
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    for (const test::LoggedEvent& event : events) {
        EXPECT_EQ(event.id, kEvents[kValuesGivenBack].id);
        EXPECT_EQ(event.type, EVENTLOG_WARNING_TYPE);
        ASSERT_EQ(event.strings.size(), 5u);
        EXPECT_EQ(event.strings[0], pid);
        EXPECT_EQ(event.strings[1], L"Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}");
        EXPECT_EQ(event.strings[2], L"on demand by ksidle-hold --recover");
        EXPECT_NE(event.strings[4].find(L"(process " + pid + L")"), std::wstring::npos);
    }
    const std::wstring& first = events[0].strings[3];
    const std::wstring& second = events[1].strings[3];
    EXPECT_NE(first.find(L"DC demote threshold back to 30 from 99"), std::wstring::npos)
        << first.size();
    EXPECT_EQ(first.find(L"AC "), std::wstring::npos) << "a write that failed is no give-back";
    EXPECT_NE(second.find(L"AC demote threshold back to 40 from 99"), std::wstring::npos);
    EXPECT_EQ(second.find(L"DC "), std::wstring::npos) << "given back twice";
}

// A record that holds some values only (as a version that holds fewer settings writes it, here
// the AC values): a recovery gives back those, and leaves the others as they are.
TEST_F(JournalCommands, ARecoveryGivesBackTheValuesARecordHoldsAndNoOthers) {
    const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        m_sim.SetValue(sim::kBalancedScheme, SettingIdOfValue(i), IsAc(i), ValueAt(held, i));
    WriteRecord(sim::kBalancedScheme, StandardBalanced(), held, AcValues());
    const Printed recovered = Capture(RecoverNow);
    EXPECT_EQ(recovered.exitCode, kComplete) << recovered.out;
    EXPECT_FALSE(Contains(recovered.out, "DC ")) << recovered.out;
    EXPECT_EQ(Balanced(), (SchemeValues{StandardBalanced().ac, held.dc}));
    EXPECT_EQ(JournalValues(), 0u);
}

// Values given back into the active scheme reach the processor only with its activation: the
// recovery activates it again, and activates no other scheme.
TEST_F(JournalCommands, ARecoveryPutsTheActiveSchemesValuesIntoEffectAndSwitchesNothing) {
    LeaveBalancedHeld();
    const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
    ASSERT_TRUE(m_sim.SetActive(sim::kBalancedScheme)); // as the holder did: held in effect
    SchemeValues ownHigh;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const GUID& setting = SettingIdOfValue(i);
        ValueAt(ownHigh, i) = m_sim.Value(sim::kHighPerformanceScheme, setting, IsAc(i));
        m_sim.SetValue(sim::kHighPerformanceScheme, setting, IsAc(i), ValueAt(held, i));
    }
    WriteRecord(sim::kHighPerformanceScheme, ownHigh, held);
    m_sim.ClearLog();

    const Printed recovered = Capture(RecoverNow);
    EXPECT_EQ(recovered.exitCode, kComplete) << recovered.out;
    EXPECT_TRUE(IsEqualGUID(m_sim.Active(), sim::kBalancedScheme));
    SchemeValues inEffect;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(inEffect, i) = m_sim.ValueInEffect(SettingIdOfValue(i), IsAc(i));
    EXPECT_EQ(inEffect, StandardBalanced());
    std::vector<GUID> activated;
    for (const SimCall& call : m_sim.Log())
        if (call.function == SimFn_PowerSetActiveScheme)
            activated.push_back(call.scheme);
    ASSERT_EQ(activated.size(), 1u) << "the active scheme, once";
    EXPECT_TRUE(IsEqualGUID(activated[0], sim::kBalancedScheme));
}

// What is no record and the record of a scheme that is gone are shown as such, left as they are
// by --status, and removed by --recover without a write.
TEST_F(JournalCommands, ValuesThatAreNoRecordsAndSchemesThatAreGoneAreShownThenRemoved) {
    const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
    WriteRecord(kGoneScheme, StandardBalanced(), held);
    {
        const auto journal = JournalSession::Begin();
        ASSERT_TRUE(journal);
        HKEY key = nullptr;
        const std::wstring path =
            std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key),
                  ERROR_SUCCESS);
        const BYTE junk[] = {1, 2, 3};
        RegSetValueExW(key, L"junk", 0, REG_BINARY, junk, sizeof junk);
        RegCloseKey(key);
    }
    const Printed status = Capture(ShowStatus);
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out;
    EXPECT_TRUE(Contains(status.out, "\n{5EED0001-0001-0001-0000-000000000009}\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "the scheme no longer exists: record removed without a write"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, "not a record: value \"junk\": a name that is no scheme GUID "
                                     "(a recovery removes it)"))
        << status.out;
    EXPECT_EQ(JournalValues(), 2u);

    m_sim.ClearLog();
    const Printed recover = Capture(RecoverNow);
    EXPECT_EQ(recover.exitCode, kComplete) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "not a record: value \"junk\": a name that is no scheme "
                                      "GUID (removed)"))
        << recover.out;
    for (const SimCall& call : m_sim.Log())
        EXPECT_TRUE(call.function != SimFn_PowerWriteACValueIndex &&
                    call.function != SimFn_PowerWriteDCValueIndex &&
                    call.function != SimFn_PowerSetActiveScheme)
            << sim::Describe(call);
    EXPECT_EQ(JournalValues(), 0u);
}

// A clock that moves 300 ms at every look and takes a real moment for it: a recovery of many
// records on a slow machine. Its first look once `begun` is set tells that a recovery runs.
ULONGLONG g_slowNow = 0;
HANDLE g_recoveryBegun = nullptr;

ULONGLONG WINAPI SlowClock() {
    if (g_recoveryBegun != nullptr)
        SetEvent(g_recoveryBegun);
    Sleep(10);
    return g_slowNow += 300;
}

// Another of the user's holders, starting while a recovery runs: it waits for the journal's
// lock, and each time it has it notes how many values the journal still holds.
class LockWaiter {
public:
    LockWaiter()
        : m_begun(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_lock(CreateMutexW(nullptr, FALSE, kJournalLockName)),
          m_thread(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {
        g_recoveryBegun = m_begun.get();
    }
    ~LockWaiter() {
        SetEvent(m_stop.get());
        WaitForSingleObject(m_thread.get(), INFINITE);
        g_recoveryBegun = nullptr;
    }
    LockWaiter(const LockWaiter&) = delete;
    LockWaiter& operator=(const LockWaiter&) = delete;

    // Values in the journal at each time the waiter had the lock; call once the recovery ended.
    std::vector<std::size_t> Seen() {
        SetEvent(m_stop.get());
        WaitForSingleObject(m_thread.get(), INFINITE);
        return m_seen;
    }

private:
    static DWORD WINAPI Run(LPVOID self) {
        static_cast<LockWaiter*>(self)->Wait();
        return 0;
    }
    void Wait() {
        const HANDLE begun[] = {m_stop.get(), m_begun.get()};
        if (WaitForMultipleObjects(2, begun, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        const HANDLE lock[] = {m_stop.get(), m_lock.get()};
        for (;;) {
            const DWORD got = WaitForMultipleObjects(2, lock, FALSE, INFINITE);
            if (got != WAIT_OBJECT_0 + 1 && got != WAIT_ABANDONED_0 + 1)
                return;
            m_seen.push_back(JournalValueCount());
            ReleaseMutex(m_lock.get());
        }
    }
    static std::size_t JournalValueCount() {
        const std::wstring path =
            std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS)
            return 0;
        DWORD values = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        return values;
    }

    UniqueHandle m_begun;
    UniqueHandle m_stop;
    UniqueHandle m_lock;
    std::vector<std::size_t> m_seen; // by the thread, read once it has ended
    UniqueHandle m_thread;
};

// Many records of holders that are gone, on a machine slow enough that a recovery of all of them
// would keep the lock past the while a starting holder waits: one turn keeps it no longer than a
// second and leaves the rest for later; --recover takes turns, and a holder waiting meanwhile has
// the lock in between.
TEST_F(JournalCommands, ARecoveryKeepsTheLockAtMostASecondAtATime) {
    constexpr std::size_t kRecords = 9;
    const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
    for (std::size_t i = 0; i < kRecords; ++i) {
        GUID scheme = kGoneScheme;
        scheme.Data4[6] = static_cast<unsigned char>(i + 1);
        WriteRecord(scheme, StandardBalanced(), held);
    }
    Seams().getTickCount64 = SlowClock;
    {
        tools::PowerPolicyLibrary library;
        std::string error;
        ASSERT_TRUE(library.Open(error)) << error;
        const auto journal = JournalSession::Begin();
        ASSERT_TRUE(journal);
        // 300 ms a look: a third record would end the turn past the second.
        const RecoveryReport turn = Recover(library.Api(), *journal, OwnEntries::Gone);
        EXPECT_EQ(turn.records.size(), 2u);
        EXPECT_EQ(turn.left, kRecords - 2);
    }
    EXPECT_EQ(JournalValues(), kRecords - 2);

    LockWaiter waiter;
    const Printed recover = Capture(RecoverNow);
    const std::vector<std::size_t> seen = waiter.Seen();
    EXPECT_EQ(recover.exitCode, kComplete) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "verdict: complete")) << recover.out;
    EXPECT_EQ(JournalValues(), 0u);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](std::size_t left) { return left > 0 && left < kRecords - 2; }))
        << "the waiting holder never had the lock while the recovery ran (" << seen.size()
        << " times after it)";
}

} // namespace
} // namespace ksidle::hold
