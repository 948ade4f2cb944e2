// The simulated machine of a prepared Wine prefix: one store shared by every process, the
// standard schemes, and simpower's commands as a user types them.
#include "programs.h"
#include "proc_address.h"
#include "text.h"
#include "worker_schemes.h"

#include "guid_text.h"
#include "power_policy_api.h"
#include "sim_client.h"
#include "simpower_args.h"
#include "sim_settings.h"
#include "standard_schemes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;
using sim::kHighPerformanceScheme;
using sim::kPowerSaverScheme;

constexpr GUID kDemoteThreshold = sim::kIdleSettingIds[1];
constexpr GUID kPromoteThreshold = sim::kIdleSettingIds[2];
constexpr GUID kIdleDisable = sim::kIdleSettingIds[3];

using sim::GuidText;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A final newline adds no empty last line, because getline stops at the end of the stream, and
// empty text gives an empty vector. "a\nb\n" and "a\nb" both give {"a", "b"}, so a size of 1 means
// exactly one line of output.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// simpower's name of setting i.
const char* NameOf(int i) {
    return simpower::kSettingNames[static_cast<std::size_t>(i)].option;
}

// The dump's lines of the values in effect.
std::vector<std::string> InEffectLines(const sim::Values& ac, const sim::Values& dc) {
    std::vector<std::string> lines;
    for (int i = 0; i < kSimSettingCount; ++i) {
        lines.push_back(std::string("effect ") + NameOf(i) + " ac " + std::to_string(ac[i]));
        lines.push_back(std::string("effect ") + NameOf(i) + " dc " + std::to_string(dc[i]));
    }
    return lines;
}

// simpower dump of the standard schemes, written out from the table of standard schemes, with
// Balanced's values in effect.
std::vector<std::string> StandardDump() {
    std::vector<std::string> lines;
    for (const sim::StandardScheme& s : sim::kStandardSchemes) {
        const bool active = IsEqualGUID(s.id, kBalancedScheme);
        lines.push_back("scheme " + GuidText(s.id) + (active ? " active " : " inactive ") +
                        Utf8(s.name));
        for (int i = 0; i < kSimSettingCount; ++i) {
            lines.push_back("value " + GuidText(s.id) + " " + NameOf(i) + " ac " +
                            std::to_string(s.ac[i]));
            lines.push_back("value " + GuidText(s.id) + " " + NameOf(i) + " dc " +
                            std::to_string(s.dc[i]));
        }
    }
    const std::vector<std::string> inEffect =
        InEffectLines(sim::kStandardBalanced.ac, sim::kStandardBalanced.dc);
    lines.insert(lines.end(), inEffect.begin(), inEffect.end());
    lines.push_back("source ac");
    return lines;
}

// Each call runs simpower as a new process, so the result is what another program sees, not this
// process's view. The exit code is checked with EXPECT because gtest's ASSERT macros can only
// return from void functions; after a failure the lines printed so far are still returned.
std::vector<std::string> Dump() {
    const ProgramResult dump = Simpower({L"dump"});
    EXPECT_EQ(dump.exitCode, 0u) << dump.err;
    return Lines(dump.out);
}

// A failed ASSERT here leaves only this helper. The caller goes on, with the failure already
// recorded.
void Reset() {
    const ProgramResult reset = Simpower({L"reset"});
    ASSERT_EQ(reset.exitCode, 0u) << reset.err;
}

// The library every program of the prefix loads, as the module loads it.
class SharedStoreTest : public testing::Test {
protected:
    void SetUp() override {
        Reset();
        // The search flag limits the lookup to the system directory, so a PowrProf.dll beside the
        // test program or in the current directory is not picked up.
        UniqueModule loaded(LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        ASSERT_TRUE(loaded) << GetLastError();
        client = std::make_unique<sim::SimClient>(std::move(loaded));
        // The handle was moved into the client, so it is taken back from there; loaded no longer
        // holds it. Both functions then come from the very library that the client works with.
        const HMODULE library = client->module();
        readAc = ProcAddress<decltype(readAc)>(library, "PowerReadACValueIndex");
        getActive = ProcAddress<decltype(getActive)>(library, "PowerGetActiveScheme");
        ASSERT_NE(readAc, nullptr);
        ASSERT_NE(getActive, nullptr);
    }
    void TearDown() override { Reset(); }

    // Value starts at 0, so a failed read returns 0 besides recording the failure. A test that
    // expects 0 should therefore not rest on the returned number alone.
    DWORD ReadAc(const GUID& scheme, const GUID& setting) const {
        DWORD value = 0;
        EXPECT_EQ(readAc(nullptr, &scheme, &sim::kProcessorSubgroup, &setting, &value), 0u);
        return value;
    }
    // PowerGetActiveScheme allocates the GUID it hands back and leaves freeing it to the caller,
    // which the local-memory owner does on return. The GUID is copied out first; if none came
    // back, the result is all zeros.
    GUID ActiveScheme() const {
        UniqueLocalMemory<GUID> active;
        EXPECT_EQ(getActive(nullptr, active.put()), 0u);
        return active ? *active.get() : GUID{};
    }

    std::unique_ptr<sim::SimClient> client;
    // decltype takes the signature from the Windows header without calling the linked import; the
    // address is looked up at run time in the client's library. Use both pointers only while
    // client lives.
    decltype(&::PowerReadACValueIndex) readAc = nullptr;
    decltype(&::PowerGetActiveScheme) getActive = nullptr;
};

TEST_F(SharedStoreTest, ThePrefixsLibraryUsesTheSharedStore) {
    EXPECT_TRUE(client->UsesSharedStore());
}

TEST_F(SharedStoreTest, AChangeByOneProcessIsSeenByAnother) {
    // Another process changes; this one reads through the power-policy functions.
    ASSERT_EQ(Simpower({L"set", L"Balanced", L"demote-threshold", L"ac", L"77"}).exitCode, 0u);
    ASSERT_EQ(Simpower({L"activate", L"High performance"}).exitCode, 0u);
    EXPECT_EQ(ReadAc(kBalancedScheme, kDemoteThreshold), 77u);
    EXPECT_TRUE(IsEqualGUID(ActiveScheme(), kHighPerformanceScheme));

    // This process changes; another one lists.
    ASSERT_TRUE(client->SetValue(kPowerSaverScheme, kIdleDisable, false, 1));
    ASSERT_TRUE(client->SetActive(kPowerSaverScheme));
    const std::vector<std::string> dump = Dump();
    // Matches whole lines, so "inactive Balanced" cannot pass for "active Balanced", as it would
    // in a search for part of a line.
    const auto has = [&](const std::string& line) {
        return std::find(dump.begin(), dump.end(), line) != dump.end();
    };
    EXPECT_TRUE(has("value " + GuidText(kPowerSaverScheme) + " idle-disable dc 1"));
    EXPECT_TRUE(has("scheme " + GuidText(kPowerSaverScheme) + " active Power saver"));
    EXPECT_TRUE(has("scheme " + GuidText(kBalancedScheme) + " inactive Balanced"));
}

TEST_F(SharedStoreTest, ResetGivesTheStandardSchemesWithBalancedActive) {
    EXPECT_EQ(Dump(), StandardDump());
    EXPECT_EQ(Lines(Simpower({L"dump"}).out)[0],
              "scheme {381B4222-F694-41F0-9685-FF5BB260DF2E} active Balanced");

    const GUID extra = {
        0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
    ASSERT_TRUE(client->AddScheme(extra, L"Extra", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}));
    ASSERT_TRUE(client->SetActive(extra));
    ASSERT_TRUE(client->RemoveScheme(kPowerSaverScheme));
    ASSERT_TRUE(client->SetValue(kBalancedScheme, kDemoteThreshold, true, 5));
    ASSERT_TRUE(client->RefuseWrite(kBalancedScheme, kIdleDisable, true, ERROR_ACCESS_DENIED));
    ASSERT_TRUE(client->SetPowerSource(kSimBatteryPower));
    Reset();
    EXPECT_EQ(Dump(), StandardDump());
}

// One callback as it came to this process.
struct Told {
    ULONG type;
    GUID scheme;
    DWORD source;
};

// What simpower changes, this process's registrations hear of, on a thread of the library's.
TEST_F(SharedStoreTest, EveryRegisteredProcessHearsOfSimpowersChanges) {
    struct Recorder {
        std::mutex lock;
        std::vector<Told> seen;
        static ULONG CALLBACK Record(PVOID context, ULONG type, PVOID setting) {
            auto& self = *static_cast<Recorder*>(context);
            Told told{type, GUID{}, 0};
            if (setting != nullptr) {
                const auto& message = *static_cast<const POWERBROADCAST_SETTING*>(setting);
                if (message.DataLength == sizeof(GUID))
                    std::memcpy(&told.scheme, message.Data, sizeof(GUID));
                else if (message.DataLength == sizeof(DWORD))
                    std::memcpy(&told.source, message.Data, sizeof(DWORD));
            }
            std::lock_guard<std::mutex> guard(self.lock);
            self.seen.push_back(told);
            return 0;
        }
    } scheme, source, sleep;
    const HMODULE library = client->module();
    const auto registerSetting = ProcAddress<optional_entry::PowerSettingRegisterNotification>(
        library, "PowerSettingRegisterNotification");
    const auto unregisterSetting = ProcAddress<optional_entry::PowerSettingUnregisterNotification>(
        library, "PowerSettingUnregisterNotification");
    const auto registerResume = ProcAddress<optional_entry::PowerRegisterSuspendResumeNotification>(
        library, "PowerRegisterSuspendResumeNotification");
    const auto unregisterResume =
        ProcAddress<optional_entry::PowerUnregisterSuspendResumeNotification>(
            library, "PowerUnregisterSuspendResumeNotification");
    ASSERT_TRUE(registerSetting && unregisterSetting && registerResume && unregisterResume);
    const UniqueHandle called(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    client->SetCallbackEvent(called.get());
    const auto awaitCallbacks = [&](DWORD count) {
        while (client->NotificationCounts().callbacks < count)
            ASSERT_EQ(WaitForSingleObject(called.get(), 30000), WAIT_OBJECT_0) << count;
    };
    DeviceNotifySubscribeParameters toScheme{&Recorder::Record, &scheme};
    DeviceNotifySubscribeParameters toSource{&Recorder::Record, &source};
    DeviceNotifySubscribeParameters toSleep{&Recorder::Record, &sleep};
    HPOWERNOTIFY handles[3] = {};
    ASSERT_EQ(
        registerSetting(&kActivePowerSchemeSetting, kDeviceNotifyCallback, &toScheme, &handles[0]),
        0u);
    ASSERT_EQ(registerSetting(&kPowerSourceSetting, kDeviceNotifyCallback, &toSource, &handles[1]),
              0u);
    ASSERT_EQ(registerResume(kDeviceNotifyCallback, &toSleep, &handles[2]), 0u);
    awaitCallbacks(2); // the current scheme and source

    ASSERT_EQ(Simpower({L"activate", L"High performance"}).exitCode, 0u);
    awaitCallbacks(3);
    ASSERT_EQ(Simpower({L"source", L"dc"}).exitCode, 0u);
    awaitCallbacks(4);
    ASSERT_EQ(Simpower({L"suspend"}).exitCode, 0u);
    awaitCallbacks(5);
    ASSERT_EQ(Simpower({L"resume"}).exitCode, 0u);
    awaitCallbacks(7);
    EXPECT_EQ(unregisterSetting(handles[0]), 0u);
    EXPECT_EQ(unregisterSetting(handles[1]), 0u);
    EXPECT_EQ(unregisterResume(handles[2]), 0u);
    client->SetCallbackEvent(nullptr);

    ASSERT_EQ(scheme.seen.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(scheme.seen[0].scheme, kBalancedScheme));
    EXPECT_TRUE(IsEqualGUID(scheme.seen[1].scheme, kHighPerformanceScheme));
    ASSERT_EQ(source.seen.size(), 2u);
    EXPECT_EQ(source.seen[0].source, kSimMainsPower);
    EXPECT_EQ(source.seen[1].source, kSimBatteryPower);
    ASSERT_EQ(sleep.seen.size(), 3u);
    EXPECT_EQ(sleep.seen[0].type, static_cast<ULONG>(PBT_APMSUSPEND));
    EXPECT_EQ(sleep.seen[1].type, static_cast<ULONG>(PBT_APMRESUMEAUTOMATIC));
    EXPECT_EQ(sleep.seen[2].type, static_cast<ULONG>(PBT_APMRESUMESUSPEND));
}

bool HasLine(const std::string& text, const std::string& line) {
    const std::vector<std::string> lines = Lines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// simpower refuses a write; this process, and a hold in a third one, meet the refusal; simpower
// lists it until it is lifted.
TEST_F(SharedStoreTest, AWriteThatSimpowerRefusesIsRefusedInEveryProcess) {
    const UniqueModule library(
        LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    const auto writeAc =
        ProcAddress<decltype(&::PowerWriteACValueIndex)>(library.get(), "PowerWriteACValueIndex");
    const auto writeDc =
        ProcAddress<decltype(&::PowerWriteDCValueIndex)>(library.get(), "PowerWriteDCValueIndex");
    ASSERT_NE(writeAc, nullptr);
    ASSERT_NE(writeDc, nullptr);
    const ProgramResult refuse =
        Simpower({L"refuse", L"balanced", L"demote-threshold", L"AC", L"5"});
    ASSERT_EQ(refuse.exitCode, 0u) << refuse.err;

    EXPECT_EQ(writeAc(nullptr, &kBalancedScheme, &sim::kProcessorSubgroup, &kDemoteThreshold, 99),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadAc(kBalancedScheme, kDemoteThreshold), sim::kStandardBalanced.ac[1]);
    EXPECT_EQ(writeDc(nullptr, &kBalancedScheme, &sim::kProcessorSubgroup, &kDemoteThreshold, 98),
              0u)
        << "the other power source";
    EXPECT_EQ(writeAc(nullptr, &kBalancedScheme, &sim::kProcessorSubgroup, &kPromoteThreshold,
                      sim::kStandardBalanced.ac[2]),
              0u)
        << "another setting";

    const ProgramResult list = Simpower({L"list"});
    EXPECT_TRUE(HasLine(list.out, "writes refused (the write answers the error and changes "
                                  "nothing):"))
        << list.out;
    EXPECT_TRUE(HasLine(list.out, "    Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E} demote "
                                  "threshold AC: error 5 (" +
                                      Utf8(SystemMessage(ERROR_ACCESS_DENIED)) + ")"))
        << list.out;
    EXPECT_TRUE(HasLine(Simpower({L"dump"}).out,
                        "refuse {381B4222-F694-41F0-9685-FF5BB260DF2E} demote-threshold ac 5"));

    // A hold writes every value but the refused one.
    const ProgramResult hold = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--seconds", L"1"});
    EXPECT_TRUE(Contains(hold.out, "Balanced: DC demote threshold 98 -> 99")) << hold.out;
    EXPECT_TRUE(Contains(hold.out, "Balanced: AC idle disable 0 -> 1")) << hold.out;
    EXPECT_FALSE(Contains(hold.out, "AC demote threshold 40 ->")) << hold.out;

    ASSERT_EQ(Simpower({L"refuse", L"--clear", L"Balanced", L"demote-threshold", L"ac"}).exitCode,
              0u);
    EXPECT_EQ(writeAc(nullptr, &kBalancedScheme, &sim::kProcessorSubgroup, &kDemoteThreshold, 99),
              0u);
    EXPECT_FALSE(Contains(Simpower({L"list"}).out, "writes refused"));
    ASSERT_TRUE(client->RefuseWrite(kPowerSaverScheme, kIdleDisable, false, 1));
    ASSERT_EQ(Simpower({L"refuse", L"--clear"}).exitCode, 0u);
    EXPECT_TRUE(client->WriteRefusals().empty());
}

// simpower sets a Windows policy; this process's access check says so and its value is in effect
// here; simpower lists it until it is lifted.
TEST_F(SharedStoreTest, APolicyThatSimpowerSetsHoldsInEveryProcess) {
    const auto check = ProcAddress<decltype(&::PowerSettingAccessCheck)>(client->module(),
                                                                         "PowerSettingAccessCheck");
    ASSERT_NE(check, nullptr);
    const ProgramResult set = Simpower({L"policy", L"idle-disable", L"AC", L"0"});
    ASSERT_EQ(set.exitCode, 0u) << set.err;
    ASSERT_TRUE(client->SetValue(kBalancedScheme, kIdleDisable, true, 1));
    ASSERT_TRUE(client->SetActive(kBalancedScheme));
    EXPECT_EQ(check(ACCESS_AC_POWER_SETTING_INDEX, &kIdleDisable),
              static_cast<DWORD>(ERROR_ACCESS_DISABLED_BY_POLICY));
    EXPECT_EQ(check(ACCESS_DC_POWER_SETTING_INDEX, &kIdleDisable), 0u);
    EXPECT_EQ(client->ValueInEffect(kIdleDisable, true), 0u);

    const ProgramResult list = Simpower({L"list"});
    EXPECT_TRUE(HasLine(list.out, "    idle disable             AC          0   DC          0   "
                                  "AC fixed by a Windows policy"))
        << list.out;
    EXPECT_TRUE(HasLine(list.out, "    idle disable AC: 0")) << list.out;
    EXPECT_TRUE(HasLine(Simpower({L"dump"}).out, "policy idle-disable ac 0"));

    ASSERT_EQ(Simpower({L"policy", L"--clear", L"idle-disable", L"ac"}).exitCode, 0u);
    EXPECT_EQ(check(ACCESS_AC_POWER_SETTING_INDEX, &kIdleDisable), 0u);
    EXPECT_EQ(client->ValueInEffect(kIdleDisable, true), 1u);
    EXPECT_FALSE(Contains(Simpower({L"list"}).out, "Windows polic"));
    ASSERT_TRUE(client->SetPolicy(kDemoteThreshold, false, 50));
    ASSERT_EQ(Simpower({L"policy", L"--clear"}).exitCode, 0u);
    EXPECT_TRUE(client->Policies().empty());
}

// This process walks the schemes, another one adds and removes some, and the next walk here
// finds the schemes as they are now, in their order.
TEST_F(SharedStoreTest, AWalkOverTheSchemesFollowsAnotherProcesssChanges) {
    const auto enumerate =
        ProcAddress<decltype(&::PowerEnumerate)>(client->module(), "PowerEnumerate");
    ASSERT_NE(enumerate, nullptr);
    const auto walk = [&] {
        std::vector<std::string> schemes;
        GUID scheme{};
        DWORD size = sizeof scheme;
        for (ULONG i = 0; enumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, i,
                                    reinterpret_cast<UCHAR*>(&scheme), &size) == ERROR_SUCCESS;
             ++i)
            schemes.push_back(GuidText(scheme));
        return schemes;
    };
    const std::string balanced = GuidText(kBalancedScheme);
    const std::string hp = GuidText(kHighPerformanceScheme);
    const std::string saver = GuidText(kPowerSaverScheme);
    EXPECT_EQ(walk(), (std::vector<std::string>{balanced, hp, saver}));
    const std::string added = "{12345678-1234-1234-1234-123456789ABC}";
    ASSERT_EQ(Simpower({L"add", Widened(added), L"Added"}).exitCode, 0u);
    ASSERT_EQ(Simpower({L"remove", L"High performance"}).exitCode, 0u);
    EXPECT_EQ(walk(), (std::vector<std::string>{balanced, saver, added}));
    Reset();
    EXPECT_EQ(walk(), (std::vector<std::string>{balanced, hp, saver}));
}

// Two processes add and remove schemes at the same time; every change of both stays.
TEST_F(SharedStoreTest, TwoProcessesEditingAtOnceLoseNothing) {
    constexpr unsigned kCount = 30;
    constexpr unsigned kTags[] = {1, 2};
    // Manual-reset and initially unsignalled: one SetEvent releases both workers and the event
    // stays set for one that arrives late. An auto-reset event would let a single waiter through.
    // It is created before any worker starts, so the name exists by then.
    const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, kGoEvent));
    std::vector<UniqueHandle> ready, workers;
    // One event for each worker, named by prefix and tag, so the test can tell that both have
    // arrived; a single shared event would be set by the first.
    for (unsigned tag : kTags) {
        ready.emplace_back(
            CreateEventW(nullptr, TRUE, FALSE, (kReadyEventPrefix + std::to_wstring(tag)).c_str()));
    }
    for (unsigned tag : kTags) {
        workers.emplace_back(StartProgram(BinPath(L"store_worker.exe"),
                                          {std::to_wstring(tag), std::to_wstring(kCount)}));
        ASSERT_TRUE(workers.back());
    }
    // Both workers must be waiting before the start signal. Otherwise the first could finish its
    // edits while the second is still loading, and nothing would overlap. The time limit turns a
    // worker that never starts into a failure instead of a hang.
    for (const auto& event : ready)
        ASSERT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_OBJECT_0);
    SetEvent(go.get());
    for (const auto& worker : workers) {
        ASSERT_EQ(WaitForSingleObject(worker.get(), 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(worker.get(), &code);
        EXPECT_EQ(code, 0u) << "a worker's change was refused";
    }

    std::set<std::string> expected;
    for (const sim::StandardScheme& s : sim::kStandardSchemes)
        expected.insert(GuidText(s.id));
    for (unsigned tag : kTags) {
        // Only the odd numbers are expected to remain: 1, 3, ... 29 are 15 schemes for each tag,
        // so 30 in addition to the standard ones. An even-numbered scheme still listed fails the
        // comparison at the end.
        for (unsigned i = 1; i < kCount; i += 2) {
            const GUID id = WorkerScheme(tag, i);
            expected.insert(GuidText(id));
            // Values are read through this process's client, while the list of schemes below comes
            // from simpower, so the workers' result is checked from two further processes.
            EXPECT_EQ(client->Value(id, kDemoteThreshold, true), WorkerValues(tag, i, true)[1]);
            EXPECT_EQ(client->Value(id, kIdleDisable, false), WorkerValues(tag, i, false)[3]);
        }
    }
    // A multiset keeps repeats, so a scheme listed twice fails the comparison; a plain set would
    // hide it.
    std::multiset<std::string> listed;
    for (const std::string& line : Dump()) {
        // rfind with position 0 tests for a prefix. "scheme " has 7 characters and a GUID in
        // braces has 38 (32 digits, 4 hyphens, 2 braces), so substr(7, 38) cuts out just the
        // identifier.
        if (line.rfind("scheme ", 0) == 0)
            listed.insert(line.substr(7, 38));
    }
    EXPECT_EQ(listed, std::multiset<std::string>(expected.begin(), expected.end()));
}

// simpower as a user types it: exit code and what it says.
struct SimpowerCase {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only letters
    // and digits.
    const char* name;
    std::vector<std::wstring> args;
    DWORD exitCode;
    const char* out; // a line of standard output, or null
    const char* err; // a part of standard error, or null
};

// gtest finds this by argument-dependent lookup and uses it to show the parameter; without it, a
// failure would show the raw bytes of the structure.
void PrintTo(const SimpowerCase& c, std::ostream* os) {
    *os << c.name;
}

class SimpowerCommand : public testing::TestWithParam<SimpowerCase> {
protected:
    // Gives each case the standard machine, which the check after a refused command relies on. No
    // reset follows a case: those that exit with 0 only print help or read, and the refused ones
    // must change nothing.
    void SetUp() override { Reset(); }
};

TEST_P(SimpowerCommand, ExitsAndSays) {
    const SimpowerCase& c = GetParam();
    const ProgramResult result = Simpower(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (c.out != nullptr) {
        // Standard output must hold the expected text as a complete line, leading spaces included,
        // while standard error below needs only to contain it.
        const auto lines = Lines(result.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.out), lines.end()) << result.out;
    }
    if (c.err != nullptr) {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    if (c.exitCode != 0) {
        EXPECT_EQ(Lines(result.err).size(), 1u) << "one clear line: " << result.err;
        EXPECT_EQ(Dump(), StandardDump()) << "a refused command changed the machine";
    }
}

const SimpowerCase kSimpowerCases[] = {
    {"Help", {L"--help"}, 0, "Usage: simpower <command>", nullptr},
    {"HelpListsEveryWayOfAskingForIt",
     {L"-h"},
     0,
     "  --help, -h, /?, help                  this text",
     nullptr},
    {"HelpTheWindowsWay", {L"/?"}, 0, "Usage: simpower <command>", nullptr},
    {"Active", {L"active"}, 0, "{381B4222-F694-41F0-9685-FF5BB260DF2E}", nullptr},
    {"ListMarksTheActiveScheme",
     {L"list"},
     0,
     "* Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E} (active)",
     nullptr},
    {"ListShowsInactiveSchemes",
     {L"list"},
     0,
     "  Power saver {A1841308-3541-4FAB-BC81-F71556F20B4A}",
     nullptr},
    {"ListShowsThePowerSource", {L"list"}, 0, "power source: ac (mains)", nullptr},
    {"SourceUnknown", {L"source", L"usb"}, 2, nullptr, "the power source is ac, dc or ups"},
    {"SourceMissing", {L"source"}, 2, nullptr, "source takes 1 argument"},
    {"SuspendTakesNothing", {L"suspend", L"now"}, 2, nullptr, "suspend takes 0 arguments"},
    {"NoCommand", {}, 2, nullptr, "no command"},
    {"UnknownCommand", {L"frobnicate"}, 2, nullptr, "unknown command: frobnicate"},
    {"ExtraArgument", {L"list", L"all"}, 2, nullptr, "list takes 0 arguments"},
    {"MissingArgument",
     {L"set", L"Balanced", L"demote-threshold", L"ac"},
     2,
     nullptr,
     "set takes 4 arguments"},
    {"NoApplyMissingArgument",
     {L"set", L"--no-apply", L"Balanced", L"demote-threshold", L"ac"},
     2,
     nullptr,
     "set takes 4 arguments"},
    {"UnknownSetting",
     {L"set", L"Balanced", L"demote", L"ac", L"1"},
     2,
     nullptr,
     "unknown setting: demote"},
    {"UnknownPowerSource",
     {L"set", L"Balanced", L"demote-threshold", L"usb", L"1"},
     2,
     nullptr,
     "ac or dc"},
    {"NegativeValue",
     {L"set", L"Balanced", L"demote-threshold", L"ac", L"-1"},
     2,
     nullptr,
     "whole number"},
    {"ValueBeyond32Bits",
     {L"set", L"Balanced", L"demote-threshold", L"ac", L"4294967296"},
     2,
     nullptr,
     "whole number"},
    {"AddWithoutGuid", {L"add", L"Balanced", L"Copy"}, 2, nullptr, "not a GUID: Balanced"},
    {"AddWithoutName",
     {L"add", L"{12345678-1234-1234-1234-123456789ABC}", L""},
     2,
     nullptr,
     "needs a name"},
    {"UnknownSchemeName",
     {L"set", L"Turbo", L"demote-threshold", L"ac", L"1"},
     1,
     nullptr,
     "no scheme named \"Turbo\""},
    {"UnknownSchemeGuid",
     {L"activate", L"{00000000-0000-0000-0000-000000000001}"},
     1,
     nullptr,
     "no scheme {00000000-0000-0000-0000-000000000001}"},
    {"RemoveTheActiveScheme",
     {L"remove", L"balanced"},
     1,
     nullptr,
     "cannot remove the active scheme"},
    {"AddAnExistingGuid",
     {L"add", L"a1841308-3541-4fab-bc81-f71556f20b4a", L"Copy"},
     1,
     nullptr,
     "exists already"},
    {"RefuseWithoutError",
     {L"refuse", L"Balanced", L"demote-threshold", L"ac"},
     2,
     nullptr,
     "refuse takes 4 arguments"},
    {"RefuseNoError",
     {L"refuse", L"Balanced", L"demote-threshold", L"ac", L"0"},
     2,
     nullptr,
     "the error is a Win32 error code from 1 to 4294967295, not 0"},
    {"RefuseUnknownSetting",
     {L"refuse", L"Balanced", L"demote", L"ac", L"5"},
     2,
     nullptr,
     "unknown setting: demote"},
    {"ClearOneRefusalHalfNamed",
     {L"refuse", L"--clear", L"Balanced", L"demote-threshold"},
     2,
     nullptr,
     "refuse --clear takes 0 or 3 arguments"},
    {"RefuseForAnUnknownScheme",
     {L"refuse", L"Turbo", L"idle-disable", L"dc", L"5"},
     1,
     nullptr,
     "no scheme named \"Turbo\""},
    {"PolicyWithoutValue",
     {L"policy", L"idle-disable", L"ac"},
     2,
     nullptr,
     "policy takes 3 arguments"},
    {"PolicyUnknownSetting",
     {L"policy", L"disable", L"ac", L"0"},
     2,
     nullptr,
     "unknown setting: disable"},
    {"ClearOnePolicyHalfNamed",
     {L"policy", L"--clear", L"idle-disable"},
     2,
     nullptr,
     "policy --clear takes 0 or 2 arguments"},
    {"AddAnExistingName",
     {L"add", L"{12345678-1234-1234-1234-123456789ABC}", L"POWER SAVER"},
     1,
     nullptr,
     "exists already"},
    {"DropWithoutSetting", {L"drop", L"Balanced"}, 2, nullptr, "drop takes 2 arguments"},
    {"DropUnknownSetting",
     {L"drop", L"Balanced", L"state-maximum"},
     2,
     nullptr,
     "unknown setting: state-maximum"},
    {"DropForAnUnknownScheme",
     {L"drop", L"Turbo", L"idle-state-maximum"},
     1,
     nullptr,
     "no scheme named \"Turbo\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, SimpowerCommand, testing::ValuesIn(kSimpowerCases),
                         [](const testing::TestParamInfo<SimpowerCase>& info) {
                             return std::string(info.param.name);
                         });

// Every other line of the dump stays as it was.
std::vector<std::string> Replaced(std::vector<std::string> lines, const std::string& from,
                                  const std::string& to) {
    // Works on its own copy, so the caller's lines stay as they were. If no line equals from, the
    // result is unchanged and no error is raised; a mistyped from shows up only when the dumps are
    // compared.
    for (std::string& line : lines) {
        if (line == from)
            line = to;
    }
    return lines;
}

TEST(SimpowerEdits, SetChangesOneValueOfASchemeNamedByGuidInAnyForm) {
    Reset();
    const std::string hp = GuidText(kHighPerformanceScheme);
    ASSERT_EQ(
        Simpower({L"set", L"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", L"idle-disable", L"DC", L"1"})
            .exitCode,
        0u);
    // 4294967295 is the largest DWORD and must be stored in full. High performance is not active
    // here, so only its value lines change and the lines in effect keep Balanced's numbers.
    ASSERT_EQ(Simpower({L"set", L"{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}", L"Idle-Time-Check",
                        L"ac", L"4294967295"})
                  .exitCode,
              0u);
    auto expected = Replaced(StandardDump(), "value " + hp + " idle-disable dc 0",
                             "value " + hp + " idle-disable dc 1");
    expected = Replaced(expected, "value " + hp + " idle-time-check ac 20000",
                        "value " + hp + " idle-time-check ac 4294967295");
    EXPECT_EQ(Dump(), expected);
}

TEST(SimpowerEdits, ActivateSwitchesTheActiveSchemeByNameInAnyCase) {
    Reset();
    ASSERT_EQ(Simpower({L"activate", L"power SAVER"}).exitCode, 0u);
    EXPECT_EQ(Lines(Simpower({L"active"}).out),
              std::vector<std::string>{"{A1841308-3541-4FAB-BC81-F71556F20B4A}"});
    auto expected =
        Replaced(StandardDump(), "scheme " + GuidText(kBalancedScheme) + " active Balanced",
                 "scheme " + GuidText(kBalancedScheme) + " inactive Balanced");
    expected = Replaced(expected, "scheme " + GuidText(kPowerSaverScheme) + " inactive Power saver",
                        "scheme " + GuidText(kPowerSaverScheme) + " active Power saver");
    const sim::StandardScheme& saver = sim::kStandardSchemes[2];
    for (int i = 0; i < kSimSettingCount; ++i) {
        for (const bool ac : {true, false}) {
            const std::string from = std::string("effect ") + NameOf(i) + (ac ? " ac " : " dc ");
            const DWORD balanced = (ac ? sim::kStandardBalanced.ac : sim::kStandardBalanced.dc)[i];
            expected = Replaced(expected, from + std::to_string(balanced),
                                from + std::to_string((ac ? saver.ac : saver.dc)[i]));
        }
    }
    EXPECT_EQ(Dump(), expected) << "its values in effect";
}

// An edit of the active scheme takes effect at once, as one in the power options does; with
// --no-apply it is stored only, as a bare powercfg /setacvalueindex, until the next activation.
// An edit of another scheme takes effect when that scheme is activated.
TEST(SimpowerEdits, SetPutsAnEditOfTheActiveSchemeIntoEffectUnlessToldNotTo) {
    Reset();
    const std::string balanced = GuidText(kBalancedScheme);
    const std::string hp = GuidText(kHighPerformanceScheme);
    ASSERT_EQ(Simpower({L"set", L"Balanced", L"demote-threshold", L"ac", L"77"}).exitCode, 0u);
    ASSERT_EQ(Simpower({L"set", L"--no-apply", L"balanced", L"idle-disable", L"dc", L"1"}).exitCode,
              0u);
    // Comes last so that it also shows that an edit of an inactive scheme does not bring the
    // idle-disable value stored just before into effect.
    ASSERT_EQ(Simpower({L"set", L"High performance", L"promote-threshold", L"ac", L"44"}).exitCode,
              0u);
    auto expected = Replaced(StandardDump(), "value " + balanced + " demote-threshold ac 40",
                             "value " + balanced + " demote-threshold ac 77");
    // The applied edit changes two lines, the stored value and the one in effect. The two edits
    // after it change their stored line only.
    expected = Replaced(expected, "effect demote-threshold ac 40", "effect demote-threshold ac 77");
    expected = Replaced(expected, "value " + balanced + " idle-disable dc 0",
                        "value " + balanced + " idle-disable dc 1");
    expected = Replaced(expected, "value " + hp + " promote-threshold ac 80",
                        "value " + hp + " promote-threshold ac 44");
    EXPECT_EQ(Dump(), expected);

    const auto list = Lines(Simpower({L"list"}).out);
    // Compares only the start of a line, so text that follows the expected words does not matter.
    const auto listed = [&](const std::string& start) {
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(listed("in effect (the active scheme's values at its last activation):"))
        << Simpower({L"list"}).out;
    // Idle-disable is in effect as DC 0 but stored as DC 1, and the listing has to report both
    // numbers together with when the stored one will apply.
    EXPECT_TRUE(listed("    idle disable             AC          0   DC          0   the active "
                       "scheme stores AC 0 DC 1: in effect at its next activation"))
        << Simpower({L"list"}).out;

    // Activating the scheme that is already active must not be skipped as a change of nothing: it
    // is what brings the stored idle-disable value into effect.
    ASSERT_EQ(Simpower({L"activate", L"Balanced"}).exitCode, 0u) << "the scheme already active";
    EXPECT_EQ(Dump(), Replaced(expected, "effect idle-disable dc 0", "effect idle-disable dc 1"));
    Reset();
}

TEST(SimpowerEdits, SourceSetsThePowerSourceAndResetPutsMainsBack) {
    Reset();
    for (const auto& [word, meaning] :
         {std::pair{L"DC", "dc (battery)"}, {L"ups", "ups (a short-term source such as a UPS)"}}) {
        ASSERT_EQ(Simpower({L"source", word}).exitCode, 0u);
        EXPECT_TRUE(HasLine(Simpower({L"list"}).out, std::string("power source: ") + meaning));
    }
    EXPECT_EQ(Dump(), Replaced(StandardDump(), "source ac", "source ups"));
    Reset();
    EXPECT_EQ(Dump(), StandardDump());
}

TEST(SimpowerEdits, AddCopiesBalancedAsItIsNowAndRemoveTakesASchemeAway) {
    Reset();
    ASSERT_EQ(Simpower({L"set", L"Balanced", L"promote-threshold", L"dc", L"55"}).exitCode, 0u);
    ASSERT_EQ(
        Simpower({L"add", L"{12345678-1234-1234-1234-123456789ABC}", L"Quiet hours"}).exitCode, 0u);
    ASSERT_EQ(Simpower({L"remove", L"High performance"}).exitCode, 0u);

    const std::string balanced = GuidText(kBalancedScheme);
    const std::string added = "{12345678-1234-1234-1234-123456789ABC}";
    std::vector<std::string> expected;
    std::vector<std::string> copy = {"scheme " + added + " inactive Quiet hours"};
    std::vector<std::string> effect;
    for (std::string line :
         Replaced(Replaced(StandardDump(), "value " + balanced + " promote-threshold dc 50",
                           "value " + balanced + " promote-threshold dc 55"),
                  "effect promote-threshold dc 50", "effect promote-threshold dc 55")) {
        if (line.find(GuidText(kHighPerformanceScheme)) != std::string::npos)
            continue;
        if (line.rfind("value " + balanced, 0) == 0)
            copy.push_back("value " + added + line.substr(6 + balanced.size()));
        if (line.rfind("effect ", 0) == 0 || line.rfind("source ", 0) == 0)
            effect.push_back(line);
        else
            expected.push_back(line);
    }
    expected.insert(expected.end(), copy.begin(), copy.end());
    expected.insert(expected.end(), effect.begin(), effect.end());
    EXPECT_EQ(Dump(), expected);
    Reset();
}

// A dropped setting is gone from the scheme for every program: listed as not carried, refused
// to set, and not in effect once the scheme is active; reset brings it back.
TEST(SimpowerEdits, DropTakesASettingOutOfOneSchemeUntilReset) {
    Reset();
    const std::string hp = GuidText(kHighPerformanceScheme);
    ASSERT_EQ(Simpower({L"drop", L"High performance", L"Idle-State-Maximum"}).exitCode, 0u);
    std::vector<std::string> expected;
    for (const std::string& line : StandardDump()) {
        if (line.rfind("value " + hp + " idle-state-maximum ", 0) == 0)
            continue;
        expected.push_back(line);
        // In the place of its values: the scheme's last setting.
        if (line.rfind("value " + hp + " idle-threshold-scaling dc ", 0) == 0)
            expected.push_back("drop " + hp + " idle-state-maximum");
    }
    EXPECT_EQ(Dump(), expected);
    EXPECT_TRUE(HasLine(Simpower({L"list"}).out,
                        "    idle state maximum       not carried (simpower drop)"))
        << Simpower({L"list"}).out;

    const ProgramResult set =
        Simpower({L"set", L"High performance", L"idle-state-maximum", L"ac", L"3"});
    EXPECT_EQ(set.exitCode, 1u);
    EXPECT_NE(set.err.find(hp + " does not carry idle-state-maximum (simpower drop): reset brings "
                                "it back"),
              std::string::npos)
        << set.err;

    ASSERT_EQ(Simpower({L"activate", L"High performance"}).exitCode, 0u);
    for (const std::string& line : Dump())
        EXPECT_NE(line.rfind("effect idle-state-maximum ", 0), 0u) << line;
    EXPECT_TRUE(HasLine(Simpower({L"list"}).out,
                        "    idle state maximum       none (the scheme did not carry it)"))
        << Simpower({L"list"}).out;
    Reset();
    EXPECT_EQ(Dump(), StandardDump());
}

} // namespace
} // namespace ksidle::simmachine
