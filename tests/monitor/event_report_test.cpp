// What a hold tells the Event Log, seen through the reporter's seams: nothing for a normal hold;
// a refused write once per hold; configuration findings and an unusable journal once per
// process; and an Event Log that cannot be opened, or that keeps its caller waiting, costs the
// hold nothing.
#include "monitor_fixture.h"

#include "configuration.h"
#include "event_log_recorder.h"
#include "event_table.h"
#include "hold_events.h"
#include "hold_journal.h"
#include "holder_identity.h"
#include "program_lists.h"
#include "text.h"
#include "unique_resource.h"

#include <functional>

namespace ksidle::monitor_test {
namespace {

using test::EventLogRecorder;
using test::LoggedEvent;
using test::Mentions;

DWORD IdOf(Event event) {
    return kEvents[event].id;
}

std::wstring WideKey(const GUID& scheme) {
    const std::string text = Key(scheme);
    return std::wstring(text.begin(), text.end());
}

// The registry view each key is read in, as the events name it where there are two.
bool OnWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}
std::wstring ConfigurationViewText() {
    if (sizeof(void*) == 8)
        return L" (64-bit view)";
    return OnWow64() ? L" (32-bit view)" : L"";
}
std::wstring PolicyViewText() {
    return sizeof(void*) == 8 || OnWow64() ? L" (64-bit view)" : L"";
}

std::wstring ThisProcessId() {
    return L"(process " + std::to_wstring(GetCurrentProcessId()) + L")";
}

class HoldEvents : public ManagerTest {
protected:
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        ManagerTest::TearDown();
        // The recorder outlives the reset seams: it puts its own back itself.
        Seams().registerEventSource = &::RegisterEventSourceW;
    }

    // Start and stop only.
    void ShortHold() {
        Make().StartMonitor(nullptr, nullptr);
        manager->StopMonitor();
        manager.reset();
    }

    static void SetConfigured(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kConfigurationKey, name, type, data, size),
                  ERROR_SUCCESS);
    }

    static void SetPolicy(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void RemovePolicy() {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_WOW64_64KEY, 0);
    }

    EventLogRecorder log;
};

TEST_F(HoldEvents, ANormalHoldReportsNothing) {
    WholeHold();
    WholeHold();
    EXPECT_TRUE(log.Events().empty()) << log.Events().front().id;
    EXPECT_EQ(log.Registered(), 0) << "nothing to report opens no Event Log";
}

// A holder that was killed left scheme A held: the next start gives its values back first and
// says so, naming the holder, the scheme as the tools do and each value; the rest of the hold is
// a normal one. The scheme's name costs one call, made only for the event: a recovery that finds
// the values back already reports nothing and reads no name.
TEST_F(HoldEvents, AStartThatGivesAGoneHoldersValuesBackReportsIt) {
    const ProcessorIdleSettings own = SchemeValues(kSchemeA, true);
    const ProcessorIdleSettings ownDc = SchemeValues(kSchemeA, false);
    const auto nameCalls = [this] { return CountCalls(client.Log(), SimFn_PowerReadFriendlyName); };
    client.ClearLog();
    WholeHold();
    const int normalNameCalls = nameCalls();
    ASSERT_TRUE(log.Events().empty());

    const struct Case {
        const char* what;
        bool held;     // the scheme still holds what the gone holder wrote
        bool nameRead; // the library gives the scheme's name
        std::wstring scheme;
    } cases[] = {
        {"held, with its name", true, true, L"Balanced " + WideKey(kSchemeA)},
        {"held, the name not to be read", true, false, WideKey(kSchemeA)},
        {"back already", false, true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldRecord record;
        record.scheme = kSchemeA;
        record.toPutBack = ksidle::SchemeValues{own, ownDc};
        // This process's id with another start time: a process that has ended.
        HolderEntry gone = CurrentHolderEntry(ksidle::SchemeValues{kConfigured, kConfigured});
        gone.id.creationTime -= 1;
        record.holders.push_back(gone);
        {
            const auto journal = JournalSession::Begin();
            ASSERT_TRUE(journal);
            ASSERT_TRUE(journal->Write(record));
        }
        ASSERT_TRUE(client.SetActive(kSchemeA));
        const ProcessorIdleSettings held = Holding(kSchemeA, true);
        for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
            const auto setting = static_cast<IdleSetting>(i);
            ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(setting), true,
                                        FieldOf(c.held ? held : own, setting)));
        }
        const std::size_t before = log.Events().size();
        client.ClearLog();
        if (!c.nameRead)
            client.Fail(SimFn_PowerReadFriendlyName, 0, ERROR_FILE_NOT_FOUND);
        WholeHold();
        client.ClearFailures();
        std::vector<LoggedEvent> all = log.Events();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before));
        if (!c.held) {
            EXPECT_TRUE(all.empty());
            EXPECT_EQ(nameCalls(), normalNameCalls);
            continue;
        }
        EXPECT_EQ(nameCalls(), normalNameCalls + 1);
        ASSERT_EQ(all.size(), 1u);
        const LoggedEvent& event = all.front();
        EXPECT_EQ(event.id, IdOf(kValuesGivenBack));
        ASSERT_EQ(event.strings.size(), 5u);
        EXPECT_EQ(event.strings[0], std::to_wstring(GetCurrentProcessId()));
        EXPECT_EQ(event.strings[1], c.scheme);
        EXPECT_EQ(event.strings[2], L"as a capture started");
        for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
            const auto setting = static_cast<IdleSetting>(i);
            if (FieldOf(own, setting) == FieldOf(held, setting))
                continue;
            const std::string label = ValueLabelOf(setting, PowerSource::Ac) + " back to " +
                                      std::to_string(FieldOf(own, setting)) + " from " +
                                      std::to_string(FieldOf(held, setting));
            EXPECT_TRUE(Mentions(event, std::wstring(label.begin(), label.end()))) << label;
        }
        EXPECT_FALSE(Mentions(event, L"DC ")) << "the DC values were not held";
        EXPECT_TRUE(Mentions(event, ThisProcessId()));
    }
}

// Every cycle that finds the values missing writes them again, and is refused again: the Event
// Log hears of it once, naming the scheme, the values refused with their error, and the process.
// The next hold reports its own refusal.
TEST_F(HoldEvents, RefusedWritesAreReportedOncePerHold) {
    client.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    PwrManagerTool& m = Make();
    m.StartMonitor(nullptr, nullptr);
    for (const DWORD edit : {70u, 71u, 72u}) {
        EXPECT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), false, edit));
        m.CheckForChanges();
    }
    EXPECT_GE(CountCalls(client.Log(), SimFn_PowerWriteACValueIndex),
              4 * static_cast<int>(kAlwaysHeldSettingCount)) // the start and three cycles
        << "the cycles wrote again";
    std::vector<LoggedEvent> refused = log.WithId(IdOf(kHoldWritesRefused));
    ASSERT_EQ(refused.size(), 1u);
    const LoggedEvent& event = refused.front();
    EXPECT_EQ(event.type, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(event.strings.size(), 3u);
    EXPECT_NE(event.strings[0].find(WideKey(kSchemeA)), std::wstring::npos) << event.strings[0];
    for (const wchar_t* value :
         {L"AC idle time check", L"AC demote threshold", L"AC promote threshold",
          L"AC idle disable", L"AC idle threshold scaling", L"error 5"})
        EXPECT_NE(event.strings[1].find(value), std::wstring::npos) << event.strings[1];
    EXPECT_EQ(event.strings[1].find(L"DC "), std::wstring::npos) << event.strings[1];
    EXPECT_NE(event.strings[2].find(ThisProcessId()), std::wstring::npos) << event.strings[2];
    EXPECT_NE(event.thread, GetCurrentThreadId()) << "reported on the hold's own thread";
    EXPECT_EQ(log.SourceName(), L"ksidle");

    m.StopMonitor();
    m.StartMonitor(nullptr, nullptr);
    m.StopMonitor();
    EXPECT_EQ(log.WithId(IdOf(kHoldWritesRefused)).size(), 2u);
    EXPECT_EQ(log.Events().size(), 2u) << "nothing else to report";
    EXPECT_EQ(log.Registered(), log.Deregistered());
}

// A Windows policy that overrides held values is reported once per process, naming each value
// once: a later hold reports only a value overridden since.
TEST_F(HoldEvents, PolicyOverridesAreReportedOncePerProcessNamingEachValue) {
    ASSERT_TRUE(client.SetPolicy(SettingId(kIdleDisable), true, 0));
    ASSERT_TRUE(client.SetPolicy(SettingId(kDemoteThreshold), false, 50));
    ShortHold();
    ShortHold();
    std::vector<LoggedEvent> overridden = log.WithId(IdOf(kPolicyOverridesHeldValues));
    ASSERT_EQ(overridden.size(), 1u);
    EXPECT_EQ(overridden.front().type, EVENTLOG_WARNING_TYPE);
    ASSERT_EQ(overridden.front().strings.size(), 2u);
    EXPECT_EQ(overridden.front().strings[0], L"AC idle disable, DC demote threshold");
    EXPECT_TRUE(Mentions(overridden.front(), ThisProcessId()));

    ASSERT_TRUE(client.SetPolicy(SettingId(kIdleDisable), false, 0));
    ShortHold();
    overridden = log.WithId(IdOf(kPolicyOverridesHeldValues));
    ASSERT_EQ(overridden.size(), 2u);
    EXPECT_EQ(overridden.back().strings[0], L"DC idle disable");
    EXPECT_EQ(log.Events().size(), 2u) << "nothing else to report";
}

// The clock the manager counts changes back by, moved by the test.
struct FakeClock {
    static inline std::atomic<ULONGLONG> now{1000000};
    static ULONGLONG WINAPI Read() { return now; }
};

// Another program that sets a held value back: three cycles within ten minutes that find it set
// back from what the hold wrote, each time to the same other value, are a fight, reported once
// per hold with the value, the scheme, what it keeps being set to and how often. Two, three
// spread over more than ten minutes, or changes to other values each time, are none.
TEST_F(HoldEvents, AValueSetBackThreeTimesWithinTenMinutesIsReportedOncePerHold) {
    constexpr ULONGLONG kMinute = 60000;
    const struct Case {
        const char* what;
        std::vector<DWORD> setTo; // AC idle disable, set before each cycle
        ULONGLONG apart;          // between those cycles
        std::size_t reported;
    } cases[] = {
        {"three times within seconds", {0, 0, 0}, 2000, 1},
        {"twice", {0, 0}, 2000, 0},
        {"three times over more than ten minutes", {0, 0, 0}, 5 * kMinute + 1, 0},
        {"three times within ten minutes", {0, 0, 0}, 5 * kMinute, 1},
        {"to another value each time", {0, 2, 3}, 2000, 0},
        {"five times: one report", {0, 0, 0, 0, 0}, 2000, 1},
    };
    Seams().getTickCount64 = &FakeClock::Read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = log.WithId(IdOf(kValueChangedBack)).size();
        PwrManagerTool& m = Make();
        m.StartMonitor(nullptr, nullptr);
        m.CheckForChanges();
        for (const DWORD value : c.setTo) {
            FakeClock::now += c.apart;
            ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kIdleDisable), true, value));
            m.CheckForChanges();
            EXPECT_EQ(client.Value(kSchemeA, SettingId(kIdleDisable), true), 1u)
                << "written again each time";
        }
        m.StopMonitor();
        manager.reset();
        const std::vector<LoggedEvent> changedBack = log.WithId(IdOf(kValueChangedBack));
        ASSERT_EQ(changedBack.size(), before + c.reported);
        if (c.reported == 0)
            continue;
        const LoggedEvent& event = changedBack.back();
        EXPECT_EQ(event.type, EVENTLOG_WARNING_TYPE);
        ASSERT_EQ(event.strings.size(), 5u);
        EXPECT_EQ(event.strings[0], L"AC idle disable");
        EXPECT_EQ(event.strings[1], L"Balanced " + WideKey(kSchemeA));
        EXPECT_EQ(event.strings[2], L"0");
        EXPECT_EQ(event.strings[3],
                  c.apart < kMinute ? L"3 times within 4 seconds" : L"3 times within 10 minutes");
        EXPECT_TRUE(Mentions(event, ThisProcessId()));
    }
    EXPECT_TRUE(log.WithId(IdOf(kHoldWritesRefused)).empty());
}

// Opening the configuration key under a seam that refuses it.
LSTATUS WINAPI RefuseConfigurationKey(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access,
                                      PHKEY key) {
    if (subKey != nullptr && std::wstring(subKey) == kConfigurationKey)
        return ERROR_ACCESS_DENIED;
    return RegOpenKeyExW(root, subKey, options, access, key);
}

LSTATUS WINAPI RefusePolicyKey(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key) {
    if (subKey != nullptr && std::wstring(subKey) == kPolicyKey)
        return ERROR_ACCESS_DENIED;
    return RegOpenKeyExW(root, subKey, options, access, key);
}

// What the configuration's reading found goes to the Event Log once per process, however many
// holds read it, each finding with the value and the key it is about.
TEST_F(HoldEvents, ConfigurationFindingsAreReportedOncePerProcess) {
    const DWORD outOfRange = 150;
    const DWORD delayOutOfRange = 700000;
    const struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> hold; // run twice
        Event event;
        std::vector<std::wstring> mentioned;
    } cases[] = {
        {"a value of another type",
         [] { SetConfigured(L"m_acDemoteThreshold", REG_SZ, L"50", 6); },
         [this] { ShortHold(); },
         kConfigurationValuesNotUsed,
         {L"HKEY_LOCAL_MACHINE\\Software\\Ambrel\\IDLE_Monitor",
          L"m_acDemoteThreshold: a REG_SZ of 6 bytes, not a REG_DWORD; 99 holds"}},
        // Worded as ksidle-hold words it: a type of no name, and one byte.
        {"a value of a type of no name",
         [] { SetConfigured(L"m_acIdleDisable", 42, "\x01", 1); },
         [this] { ShortHold(); },
         kConfigurationValuesNotUsed,
         {L"m_acIdleDisable: a value of type 42 of 1 byte, not a REG_DWORD; 1 holds"}},
        {"a value out of range",
         [&] { SetConfigured(L"m_dcPromoteThreshold", REG_DWORD, &outOfRange, 4); },
         [this] { ShortHold(); },
         kConfigurationValuesOutOfRange,
         {L"m_dcPromoteThreshold = 150 (range 0 to 100): written as configured"}},
        {"a key that cannot be read",
         [] { Seams().regOpenKeyEx = &RefuseConfigurationKey; },
         [this] { ShortHold(); },
         kConfigurationKeyUnreadable,
         {L"HKEY_LOCAL_MACHINE\\Software\\Ambrel\\IDLE_Monitor" + ConfigurationViewText(),
          L"error 5 ("}},
        {"a hold mode value out of range",
         [&] { SetConfigured(L"m_releaseDelayMs", REG_DWORD, &delayOutOfRange, 4); },
         [] { ReportHoldModeFindings(ReadHoldMode()); },
         kConfigurationValuesOutOfRange,
         {L"m_releaseDelayMs = 700000 (range 0 to 600000): 5000 holds"}},
        // The policy key's findings name the policy key, with what holds instead.
        {"a policy value of another type",
         [] { SetPolicy(L"m_acDemoteThreshold", REG_SZ, L"50", 6); },
         [this] { ShortHold(); },
         kConfigurationValuesNotUsed,
         {L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Ambrel\\IDLE_Monitor",
          L"m_acDemoteThreshold: a REG_SZ of 6 bytes, not a REG_DWORD; 99 holds"}},
        {"a policy number out of range",
         [&] { SetPolicy(L"m_dcPromoteThreshold", REG_DWORD, &outOfRange, 4); },
         [this] { ShortHold(); },
         kConfigurationValuesOutOfRange,
         {L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Ambrel\\IDLE_Monitor",
          L"m_dcPromoteThreshold = 150 (range 0 to 100): written as configured"}},
        {"a policy key that cannot be read",
         [] {
             SetPolicy(L"m_acIdleDisable", REG_DWORD, "\0\0\0\0", 4);
             Seams().regOpenKeyEx = &RefusePolicyKey;
         },
         [this] { ShortHold(); },
         kConfigurationKeyUnreadable,
         {L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Ambrel\\IDLE_Monitor" + PolicyViewText(),
          L"error 5 ("}},
        // A program list's value that names no program, under the list's own subkey.
        {"a program list's value that is no text",
         [] {
             const DWORD five = 5;
             const std::wstring list = std::wstring(kConfigurationKey) + L"\\NeverHoldPrograms";
             ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, list.c_str(), L"1", REG_DWORD, &five,
                                       sizeof five),
                       ERROR_SUCCESS);
         },
         [] { ReportProgramListFindings(ReadProgramLists()); },
         kConfigurationValuesNotUsed,
         {L"HKEY_LOCAL_MACHINE\\Software\\Ambrel\\IDLE_Monitor\\NeverHoldPrograms" +
              ConfigurationViewText(),
          L"1: a REG_DWORD of 4 bytes, not a REG_SZ: it names no program"}},
        {"a policy hold mode value out of range",
         [&] { SetPolicy(L"m_releaseDelayMs", REG_DWORD, &delayOutOfRange, 4); },
         [] { ReportHoldModeFindings(ReadHoldMode()); },
         kConfigurationValuesOutOfRange,
         {L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Ambrel\\IDLE_Monitor",
          L"m_releaseDelayMs = 700000 (range 0 to 600000): 5000 holds"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetEventsOfProcess();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kConfigurationKey);
        RemovePolicy();
        ShortHold(); // a key of its own, with the defaults
        c.arrange();
        const std::size_t before = log.Events().size();
        c.hold();
        c.hold();
        const std::vector<LoggedEvent> all = log.Events();
        ASSERT_EQ(all.size(), before + 1);
        const LoggedEvent& event = all.back();
        EXPECT_EQ(event.id, IdOf(c.event));
        EXPECT_EQ(event.type, EVENTLOG_WARNING_TYPE);
        for (const std::wstring& part : c.mentioned)
            EXPECT_TRUE(Mentions(event, part)) << std::string(part.begin(), part.end());
        EXPECT_TRUE(Mentions(event, ThisProcessId()));
        Seams().regOpenKeyEx = &::RegOpenKeyExW;
    }
    RemovePolicy();
}

// Without the journal a crash would not be mended: said once per process, with this machine's
// journal key and why it cannot be used, in the system's words where it has some.
TEST_F(HoldEvents, AJournalThatCannotBeUsedIsReportedOncePerProcess) {
    const std::wstring path = std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    const struct Case {
        const char* what;
        std::function<void()> arrange;
        std::wstring why;
    } cases[] = {
        {"turned off", [] { Seams().holdJournal = false; }, L"turned off"},
        {"its key may not be written",
         [&] {
             UniqueRegKey journal;
             ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, journal.put(), nullptr),
                       ERROR_SUCCESS);
             ASSERT_TRUE(test::DenyToThisUser(journal.get(), KEY_SET_VALUE));
         },
         L"its record of the hold cannot be written, " + SystemErrorText(ERROR_ACCESS_DENIED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetEventsOfProcess();
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, kHoldsKeyPath);
        const std::size_t before = log.Events().size();
        c.arrange();
        WholeHold();
        WholeHold();
        Seams().holdJournal = true;
        const std::vector<LoggedEvent> all = log.Events();
        ASSERT_EQ(all.size(), before + 1);
        const LoggedEvent& event = all.back();
        EXPECT_EQ(event.id, IdOf(kJournalUnusable));
        ASSERT_EQ(event.strings.size(), 3u);
        EXPECT_EQ(event.strings[0], L"HKEY_CURRENT_USER\\" + path);
        EXPECT_EQ(event.strings[1], c.why);
        EXPECT_TRUE(Mentions(event, ThisProcessId()));
    }
}

// The hold goes on as if nothing were reported: the same calls reach the library, and what
// could not be reported is gone, not waiting for a later report.
TEST_F(HoldEvents, AnEventLogThatCannotBeOpenedIsIgnored) {
    client.Fail(SimFn_PowerWriteDCValueIndex, 0, ERROR_ACCESS_DENIED);
    ShortHold();
    const std::vector<SimCall> reported = client.Log();
    EXPECT_EQ(log.Events().size(), 1u);

    client.ClearLog();
    log.CannotOpen();
    ShortHold();
    EXPECT_EQ(client.Log().size(), reported.size());
    EXPECT_EQ(log.Events().size(), 1u) << "reported although the log cannot be opened";
    EXPECT_GE(log.Registered(), 2);
}

// An Event Log that keeps its caller waiting keeps only the reporter's thread waiting: the hold
// starts and ends meanwhile, and the event arrives once the log lets it.
TEST_F(HoldEvents, AnEventLogThatWaitsKeepsNoHoldWaiting) {
    client.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    log.Block();
    ShortHold();
    ShortHold();
    EXPECT_FALSE(WaitForQueuedEvents(0));
    log.Release();
    EXPECT_EQ(log.WithId(IdOf(kHoldWritesRefused)).size(), 2u);
}

} // namespace
} // namespace ksidle::monitor_test
