// ksidle-hold as a user runs it on a simulated machine: its exit codes, its messages, and a
// whole hold of the module.
#include "programs.h"
#include "text.h"
#include "unique_resource.h"

#include "hold_journal.h"
#include "holder_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ksidle::simmachine {
namespace {

constexpr DWORD kRestored = 0;
constexpr DWORD kNotRestored = 1;
constexpr DWORD kUsage = 2;
constexpr DWORD kModuleMissing = 3;
constexpr DWORD kNotRegistered = 4;
constexpr DWORD kJournalUnusable = 7;
constexpr DWORD kStillHeld = 8;

ProgramResult Hold(const std::vector<std::wstring>& args) {
    return RunProgram(BinPath(L"ksidle-hold.exe"), args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(HoldProgram, HelpPrintsTheUsageAndSucceeds) {
    const ProgramResult result = Hold({L"--help"});
    EXPECT_EQ(result.exitCode, kRestored);
    EXPECT_TRUE(Contains(result.out, "Usage: ksidle-hold")) << result.out;
}

class HoldBadArguments : public testing::TestWithParam<std::vector<std::wstring>> {};

TEST_P(HoldBadArguments, ExitWithTheUsageCodeAndSayWhy) {
    const ProgramResult result = Hold(GetParam());
    EXPECT_EQ(result.exitCode, kUsage) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "ksidle-hold: ")) << result.err;
    EXPECT_TRUE(Contains(result.err, "Usage: ksidle-hold")) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, HoldBadArguments,
                         testing::Values(std::vector<std::wstring>{L"--hold"},
                                         std::vector<std::wstring>{L"--seconds"},
                                         std::vector<std::wstring>{L"--seconds", L"0"},
                                         std::vector<std::wstring>{L"--seconds", L"3s"},
                                         std::vector<std::wstring>{L"--interval", L"5"},
                                         std::vector<std::wstring>{L"--module"},
                                         std::vector<std::wstring>{L"--seconds", L"3", L"extra"}));

// Cases that get past the power-policy checks need the standard schemes, whatever an earlier
// test left in the shared store.
class HoldOnMachine : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u); }
};

TEST_F(HoldOnMachine, AModuleThatIsNotThereIsReportedAsMissing) {
    const ProgramResult result =
        Hold({L"--module", BinPath(L"no-such-folder\\ksidle.ax"), L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "cannot load the module")) << result.err;
}

// A copy of the tool alone in a folder of its own, removed afterwards.
class LoneCopy {
public:
    LoneCopy() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_folder =
            std::wstring(temp) + L"ksidle-hold-alone-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_folder.c_str(), nullptr);
        m_exe = m_folder + L"\\ksidle-hold.exe";
        CopyFileW(BinPath(L"ksidle-hold.exe").c_str(), m_exe.c_str(), FALSE);
    }
    ~LoneCopy() {
        DeleteFileW(m_exe.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    LoneCopy(const LoneCopy&) = delete;
    LoneCopy& operator=(const LoneCopy&) = delete;
    const std::wstring& exe() const { return m_exe; }

private:
    std::wstring m_folder;
    std::wstring m_exe;
};

TEST_F(HoldOnMachine, WithoutRegistrationOrAModuleBesideItTheClassIsNotRegistered) {
    LoneCopy copy;
    ASSERT_NE(GetFileAttributesW(copy.exe().c_str()), INVALID_FILE_ATTRIBUTES);
    const ProgramResult result = RunProgram(copy.exe(), {L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kNotRegistered) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "not registered")) << result.err;
}

// The main job: the module holds the active scheme at the configured values and puts every
// value back when the plug-in goes.
TEST_F(HoldOnMachine, AHoldOfTheModuleEndsRestored) {
    const std::string before = Simpower({L"dump"}).out;
    const ProgramResult result = RunProgram(
        BinPath(L"ksidle-hold.exe"), {L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"3"});
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    // Balanced's own AC demote threshold is 40; the module holds 99 by default.
    EXPECT_TRUE(Contains(result.out, "Balanced: AC DemoteThreshold 40 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "plug-in released")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Moves a registry key aside while it lives (below HKEY_CURRENT_USER, one key for both views) and
// puts it back afterwards, so that a case may write the key as it likes and leaves the machine's
// own as it was. Opened in this process's view, which is the view of the tool it runs.
class KeySetAside {
public:
    KeySetAside(HKEY root, std::wstring path)
        : m_root(root), m_path(std::move(path)),
          m_saved(L"Software\\ksidle-tests-set-aside-" + std::to_wstring(GetCurrentProcessId()) +
                  L"-" + std::to_wstring(++s_count)) {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_saved.c_str());
        HKEY key = nullptr;
        if (RegOpenKeyExW(m_root, m_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        HKEY saved = nullptr;
        m_ok = RegCreateKeyExW(HKEY_CURRENT_USER, m_saved.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                               nullptr, &saved, nullptr) == ERROR_SUCCESS &&
               RegCopyTreeW(key, nullptr, saved) == ERROR_SUCCESS &&
               RegDeleteTreeW(m_root, m_path.c_str()) == ERROR_SUCCESS;
        m_hadKey = true;
        RegCloseKey(key);
        if (saved != nullptr)
            RegCloseKey(saved);
    }
    ~KeySetAside() {
        if (!ok())
            return; // not moved aside: the key is as it was
        RegDeleteTreeW(m_root, m_path.c_str());
        if (!m_hadKey)
            return;
        HKEY saved = nullptr;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_saved.c_str(), 0, KEY_READ, &saved) ==
                ERROR_SUCCESS &&
            RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS)
            RegCopyTreeW(saved, nullptr, key);
        if (key != nullptr)
            RegCloseKey(key);
        if (saved != nullptr)
            RegCloseKey(saved);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_saved.c_str());
    }
    KeySetAside(const KeySetAside&) = delete;
    KeySetAside& operator=(const KeySetAside&) = delete;

    bool ok() const { return !m_hadKey || m_ok; }
    const std::wstring& path() const { return m_path; }

private:
    static inline int s_count = 0; // one saved copy per key set aside

    HKEY m_root;
    std::wstring m_path;
    std::wstring m_saved;
    bool m_hadKey = false;
    bool m_ok = false;
};

// Writes one value into root\path, creating the key.
void WriteValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void WriteDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    WriteValue(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, &value, sizeof value);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The configuration the module reads, in the view of the tool's architecture, which is this
// test's.
class HoldConfiguration : public HoldOnMachine {
protected:
    static constexpr const char* kKeyText =
        sizeof(void*) == 8 ? "HKLM\\Software\\Ambrel\\IDLE_Monitor (64-bit view)"
                           : "HKLM\\Software\\Ambrel\\IDLE_Monitor (32-bit view)";

    void SetUp() override {
        HoldOnMachine::SetUp();
        ASSERT_TRUE(configuration.ok());
        before = Simpower({L"dump"}).out;
    }

    static ProgramResult HoldModule() {
        return Hold({L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"1"});
    }

    KeySetAside configuration{HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor"};
    std::string before;
};

// Each value outside its range is named with its key, its value and the range, on standard
// error; the module holds it as configured, and the hold ends as any other.
TEST_F(HoldConfiguration, ValuesOutsideTheirRangeAreWarnedOfAndHeldAllTheSame) {
    struct Case {
        const wchar_t* name;
        DWORD value;
        const char* warned;
    };
    const Case cases[] = {
        {L"m_acDemoteThreshold", 101,
         "m_acDemoteThreshold in %s is 101, outside its range 0 to 100"},
        {L"m_dcPromoteThreshold", 4294967295u,
         "m_dcPromoteThreshold in %s is 4294967295, outside its range 0 to 100"},
        {L"m_acIdleDisable", 2, "m_acIdleDisable in %s is 2, outside its range 0 or 1"},
        {L"m_dcIdleThresholdScaling", 7,
         "m_dcIdleThresholdScaling in %s is 7, outside its range 0 or 1"},
        {L"m_acIdelTimeCheck", 0, "m_acIdelTimeCheck in %s is 0, outside its range 1 or more"},
    };
    for (const Case& c : cases)
        WriteDword(configuration.path(), c.name, c.value);
    // A string where a number belongs is no number: held at its default, which is in range.
    const wchar_t one[] = L"1";
    WriteValue(HKEY_LOCAL_MACHINE, configuration.path(), L"m_dcIdleDisable", REG_SZ, one,
               sizeof one);

    const ProgramResult result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    for (const Case& c : cases) {
        char warned[256];
        std::snprintf(warned, sizeof warned, c.warned, kKeyText);
        EXPECT_TRUE(Contains(result.err, std::string("ksidle-hold: warning: ") + warned +
                                             ": the module writes it as configured"))
            << warned << "\n"
            << result.err;
    }
    EXPECT_TRUE(Contains(result.err, std::string("m_dcIdleDisable in ") + kKeyText +
                                         " is a REG_SZ of 4 bytes, not a REG_DWORD of 4 bytes: "
                                         "the module holds its default 1\n"))
        << result.err;
    EXPECT_FALSE(Contains(result.err, "is 49")) << result.err;
    EXPECT_EQ(CountOf(result.err, "ksidle-hold: warning: "), std::size(cases) + 1) << result.err;
    EXPECT_TRUE(Contains(result.out, "Balanced: AC DemoteThreshold 40 -> 101")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

TEST_F(HoldConfiguration, ValuesAtTheEndsOfTheirRangesAreNotWarnedOf) {
    WriteDword(configuration.path(), L"m_acDemoteThreshold", 100);
    WriteDword(configuration.path(), L"m_dcDemoteThreshold", 0);
    WriteDword(configuration.path(), L"m_acPromoteThreshold", 100);
    WriteDword(configuration.path(), L"m_acIdleDisable", 0);
    WriteDword(configuration.path(), L"m_dcIdleThresholdScaling", 1);
    WriteDword(configuration.path(), L"m_acIdelTimeCheck", 1);
    WriteDword(configuration.path(), L"m_dcIdelTimeCheck", 4294967295u);
    const ProgramResult result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(Contains(result.out, "Balanced: AC DemoteThreshold 40 -> 100")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Only a REG_DWORD of four bytes is a number. Each value of another type or size is named with
// its type and size and held at its default, and so is each name in the key that feeds no
// setting; the hold ends as any other.
TEST_F(HoldConfiguration, ValuesOfAnotherKindAndNamesOfNoSettingAreNamedAndDefaultsHeld) {
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
        const char* said;
    };
    const Case cases[] = {
        // What `reg add ... /d 5` stores; its bytes would make 53.
        {L"m_acDemoteThreshold",
         REG_SZ,
         {'5', 0, 0, 0},
         "m_acDemoteThreshold in %s is a REG_SZ of 4 bytes, not a REG_DWORD of 4 bytes: the "
         "module holds its default 99\n"},
        {L"m_dcDemoteThreshold",
         REG_SZ,
         {0, 0},
         "m_dcDemoteThreshold in %s is a REG_SZ of 2 bytes, not a REG_DWORD of 4 bytes: the "
         "module holds its default 99\n"},
        // Laid over the default, 01 would make 49921.
        {L"m_acIdelTimeCheck",
         REG_BINARY,
         {0x01},
         "m_acIdelTimeCheck in %s is a REG_BINARY of 1 byte, not a REG_DWORD of 4 bytes: the "
         "module holds its default 50000\n"},
        {L"m_dcIdelTimeCheck",
         REG_QWORD,
         {1, 0, 0, 0, 0, 0, 0, 0},
         "m_dcIdelTimeCheck in %s is a REG_QWORD of 8 bytes, not a REG_DWORD of 4 bytes: the "
         "module holds its default 50000\n"},
        {L"m_acPromoteThreshold",
         REG_DWORD,
         {20, 0},
         "m_acPromoteThreshold in %s is a REG_DWORD of 2 bytes, not a REG_DWORD of 4 bytes: the "
         "module holds its default 10\n"},
        {L"m_acIdleTimeCheck",
         REG_DWORD,
         {7, 0, 0, 0},
         "m_acIdleTimeCheck in %s is no setting of the module, which ignores it (did you mean "
         "m_acIdelTimeCheck?)\n"},
    };
    for (const Case& c : cases)
        WriteValue(HKEY_LOCAL_MACHINE, configuration.path(), c.name, c.type, c.data.data(),
                   static_cast<DWORD>(c.data.size()));
    WriteDword(configuration.path(), L"m_dcPromoteThreshold", 30); // a number among them

    const ProgramResult result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    for (const Case& c : cases) {
        char said[512];
        std::snprintf(said, sizeof said, c.said, kKeyText);
        EXPECT_TRUE(Contains(result.err, std::string("ksidle-hold: warning: ") + said))
            << said << "\n"
            << result.err;
    }
    EXPECT_EQ(CountOf(result.err, "ksidle-hold: warning: "), std::size(cases)) << result.err;
    // Held at the defaults, and at the one number. Balanced's own: demote 40 and 30, promote 60
    // and 50, time check 50000 as the default, so that one is never changed.
    EXPECT_TRUE(Contains(result.out, "Balanced: AC DemoteThreshold 40 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: DC DemoteThreshold 30 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Promote Threshold 60 -> 10\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Promote Threshold 50 -> 30\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, " 50000 -> ")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// The class registered with a module that COM cannot load: the tool says so, with the path and
// the loader's error, and holds nothing, not even with the ksidle.ax beside it, since capture
// applications go through the same registration.
TEST_F(HoldOnMachine, AClassRegisteredWithAModuleThatCannotBeLoadedIsReportedSo) {
    const KeySetAside registration(HKEY_CLASSES_ROOT,
                                   L"CLSID\\{868DE3D7-1ED1-4698-AF07-0A4B57662572}");
    ASSERT_TRUE(registration.ok());
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring text = std::wstring(temp) + L"ksidle-not-a-module-" +
                              std::to_wstring(GetCurrentProcessId()) + L".ax";
    {
        const UniqueFileHandle file(CreateFileW(text.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        const char content[] = "this is no module\r\n";
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), content, sizeof content - 1, &written, nullptr));
    }
    struct Case {
        std::wstring module;
        const char* loaderSays;
    };
    const Case cases[] = {
        {BinPath(L"no-such-folder\\ksidle.ax"), "the loader says error 126"},
        {text, "the loader says error 193"},
    };
    const std::string before = Simpower({L"dump"}).out;
    const std::wstring server = registration.path() + L"\\InprocServer32";
    const wchar_t both[] = L"Both";
    WriteValue(HKEY_CLASSES_ROOT, server, L"ThreadingModel", REG_SZ, both, sizeof both);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.module));
        WriteValue(HKEY_CLASSES_ROOT, server, nullptr, REG_SZ, c.module.c_str(),
                   static_cast<DWORD>((c.module.size() + 1) * sizeof(wchar_t)));
        const ProgramResult result = Hold({L"--seconds", L"1"});
        EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "the ksidle class is registered with the module \"" +
                                             Utf8(c.module) +
                                             "\" in HKCR\\CLSID\\{868DE3D7-1ED1-4698-AF07-"
                                             "0A4B57662572}\\InprocServer32"))
            << result.err;
        EXPECT_TRUE(Contains(result.err, ", but COM cannot load it: 0x")) << result.err;
        EXPECT_TRUE(Contains(result.err, c.loaderSays)) << result.err;
        EXPECT_FALSE(Contains(result.err, "not registered")) << result.err;
        EXPECT_FALSE(Contains(result.out, "plug-in created")) << result.out;
        EXPECT_EQ(Simpower({L"dump"}).out, before);
    }
    DeleteFileW(text.c_str());
}

// The hold journal's commands and the verdicts that depend on it, with holders as real
// processes that share this machine's journal. Every case starts with no journal at all.
class HoldJournal : public HoldOnMachine {
protected:
    void SetUp() override {
        HoldOnMachine::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        before = Simpower({L"dump"}).out;
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath); }

    static std::vector<std::wstring> HoldArgs(unsigned seconds) {
        return {L"--module", BinPath(L"ksidle.ax"), L"--seconds", std::to_wstring(seconds)};
    }

    // A holder started in the background, once the module holds Balanced: DC idle disable is
    // the last value it writes.
    static UniqueHandle StartHolder(unsigned seconds) {
        UniqueHandle holder(StartProgram(BinPath(L"ksidle-hold.exe"), HoldArgs(seconds)));
        EXPECT_NE(holder.get(), nullptr);
        const std::string held = "value {381B4222-F694-41F0-9685-FF5BB260DF2E} idle-disable dc 1\n";
        for (int i = 0; i < 200 && !Contains(Simpower({L"dump"}).out, held); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(Contains(Simpower({L"dump"}).out, held)) << "the holder never held";
        return holder;
    }

    static void Kill(const UniqueHandle& holder) {
        TerminateProcess(holder.get(), 1);
        WaitForSingleObject(holder.get(), INFINITE);
    }

    static DWORD ExitCodeOf(const UniqueHandle& holder) {
        WaitForSingleObject(holder.get(), 60000);
        DWORD code = 0;
        GetExitCodeProcess(holder.get(), &code);
        return code;
    }

    static std::string ProcessText(const UniqueHandle& holder) {
        return "process " + std::to_string(GetProcessId(holder.get())) + " (ksidle-hold.exe)";
    }

    std::string before; // every scheme's values before the first hold
};

TEST_F(HoldJournal, WithNoJournalNothingIsHeldAndNothingIsGivenBack) {
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "no holders: no scheme is held")) << status.out;
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, "verdict: nothing to give back")) << recover.out;
    // Looking creates no journal.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kHoldsKeyPath, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

// --status shows the holder that was killed and what a recovery would do, changing nothing;
// --recover then gives back what the holder left held and leaves an edit made since alone.
TEST_F(HoldJournal, AKilledHolderIsShownGoneAndRecoverGivesItsValuesBack) {
    const UniqueHandle holder = StartHolder(60);
    Kill(holder);
    const std::string stuck = Simpower({L"dump"}).out;
    ASSERT_NE(stuck, before);

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "\nBalanced {381B4222-F694-41F0-9685-FF5BB260DF2E}\n"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, ": gone\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "AC DemoteThreshold: 99 -> 40, given back")) << status.out;
    EXPECT_TRUE(Contains(status.out, "record removed")) << status.out;
    EXPECT_EQ(Simpower({L"dump"}).out, stuck);

    ASSERT_EQ(Simpower({L"set", L"Balanced", L"promote-threshold", L"dc", L"77"}).exitCode, 0u);
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, ProcessText(holder) + ", gone")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "AC DemoteThreshold: 99 -> 40, given back")) << recover.out;
    EXPECT_TRUE(Contains(recover.out,
                         "DC Promote Threshold: 77, left alone: changed since the holder wrote it"))
        << recover.out;
    EXPECT_TRUE(Contains(recover.out, "verdict: complete")) << recover.out;
    const std::string edited = "value {381B4222-F694-41F0-9685-FF5BB260DF2E} promote-threshold dc ";
    std::string expected = before;
    expected.replace(expected.find(edited) + edited.size(), 2, "77");
    EXPECT_EQ(Simpower({L"dump"}).out, expected);
    EXPECT_TRUE(Contains(Hold({L"--status"}).out, "no holders")) << "the record stayed";
}

TEST_F(HoldJournal, TheLogonProgramGivesBackQuietly) {
    Kill(StartHolder(60));
    const ProgramResult recover = RunProgram(BinPath(L"ksidle-recover.exe"), {});
    EXPECT_EQ(recover.exitCode, kRestored);
    EXPECT_EQ(recover.out + recover.err, "");
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Whichever ends first leaves the values to the other: its verdict says so, and the last one's
// verdict judges against the values from before the first hold.
TEST_F(HoldJournal, AHolderThatEndsWhileAnotherHoldsSaysSo) {
    const UniqueHandle first = StartHolder(5);
    const ProgramResult second = Hold(HoldArgs(1));
    EXPECT_EQ(second.exitCode, kStillHeld) << second.out << second.err;
    EXPECT_TRUE(Contains(second.out, "journal: Balanced is held by " + ProcessText(first)))
        << second.out;
    EXPECT_TRUE(Contains(second.out, "verdict: still held by another holder (process " +
                                         std::to_string(GetProcessId(first.get())) +
                                         ", ksidle-hold.exe), which gives the values back"))
        << second.out;
    EXPECT_EQ(ExitCodeOf(first), kRestored);
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

TEST_F(HoldJournal, AHolderThatJoinedAndEndsLastIsRestored) {
    const UniqueHandle first = StartHolder(2);
    const ProgramResult second = Hold(HoldArgs(4));
    EXPECT_EQ(second.exitCode, kRestored) << second.out << second.err;
    EXPECT_TRUE(Contains(second.out, "\nverdict: restored\n")) << second.out;
    EXPECT_EQ(ExitCodeOf(first), kStillHeld);
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// The dump with one value of Balanced replaced.
std::string WithBalancedValue(std::string dump, const std::string& setting,
                              const std::string& source, const std::string& value) {
    const std::string line =
        "value {381B4222-F694-41F0-9685-FF5BB260DF2E} " + setting + " " + source + " ";
    const std::size_t at = dump.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos)
        return dump;
    const std::size_t from = at + line.size();
    return dump.replace(from, dump.find('\n', from) - from, value);
}

// Makes this test process the holder of Balanced that a killed holder was: a live holder that
// writes what the killed one wrote, and whose monitor never gets to look, as if another holder
// came between an edit and its next cycle. Back to a gone holder, for a recovery, at the end.
void TakeOverKilledHoldersEntry(const HolderId& as) {
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    const GUID balanced = {
        0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
    std::optional<HoldRecord> record = journal->Read(balanced);
    ASSERT_TRUE(record.has_value());
    ASSERT_EQ(record->holders.size(), 1u);
    record->holders.front().id = as;
    ASSERT_TRUE(journal->Write(*record));
}

// A holder that joins after an outside edit and before the other holders' next cycle takes the
// edit over as that cycle would (the DC value of the same moment with it; a DC edit alone is
// undone), instead of writing over it with the values to put back.
TEST_F(HoldJournal, AHolderThatJoinsTakesOverAnEditTheOthersHaveNotSeenYet) {
    struct Edit {
        const wchar_t* setting;
        const wchar_t* source;
        const wchar_t* value;
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        std::vector<Edit> kept;
    };
    const Edit acDemote{L"demote-threshold", L"ac", L"77"};
    const Edit dcPromote{L"promote-threshold", L"dc", L"33"};
    const Case cases[] = {
        {"an AC value", {acDemote}, {acDemote}},
        {"an AC and a DC value", {acDemote, dcPromote}, {acDemote, dcPromote}},
        {"a DC value alone", {dcPromote}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
        Kill(StartHolder(60));
        ASSERT_TRUE(MarkThisProcessAsHolder()); // else its entry is a gone holder's
        TakeOverKilledHoldersEntry(CurrentHolder());
        for (const Edit& e : c.edits)
            ASSERT_EQ(Simpower({L"set", L"Balanced", e.setting, e.source, e.value}).exitCode, 0u);
        const ProgramResult joined = Hold(HoldArgs(1));
        EXPECT_EQ(joined.exitCode, kStillHeld) << joined.out << joined.err;
        TakeOverKilledHoldersEntry(HolderId{});
        const ProgramResult recover = Hold({L"--recover"});
        EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
        std::string expected = before;
        for (const Edit& e : c.kept)
            expected = WithBalancedValue(expected, Utf8(e.setting), Utf8(e.source), Utf8(e.value));
        EXPECT_EQ(Simpower({L"dump"}).out, expected);
    }
}

// A journal whose lock another process keeps: both ways of recovering say so and give up.
TEST_F(HoldJournal, AJournalThatCannotBeReadIsReported) {
    Kill(StartHolder(60));
    UniqueHandle lock(CreateMutexW(nullptr, TRUE, L"Local\\Ambrel.IDLE_Monitor.Holds"));
    ASSERT_NE(lock.get(), nullptr);
    UniqueHandle logon(StartProgram(BinPath(L"ksidle-recover.exe"), {}));
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kJournalUnusable) << status.out << status.err;
    EXPECT_TRUE(Contains(status.err, "cannot be read: another process has kept its lock"))
        << status.err;
    EXPECT_EQ(ExitCodeOf(logon), kJournalUnusable);
    ReleaseMutex(lock.get());
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Denies the current user some rights on this machine's journal key while it lives, as a policy
// or a backup restored with other permissions may, and then gives the key its rights back, so
// that the fixture can remove it.
class JournalDenial {
public:
    explicit JournalDenial(DWORD rights) {
        const std::wstring path =
            std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL | WRITE_DAC,
                                m_key.put()),
                  ERROR_SUCCESS);
        DWORD size = sizeof m_original;
        EXPECT_EQ(RegGetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, m_original, &size),
                  ERROR_SUCCESS);
        EXPECT_TRUE(Deny(rights)) << "cannot set the key's permissions";
        UniqueRegKey denied;
        EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, rights, denied.put()),
                  ERROR_SUCCESS)
            << "the key still grants what was denied";
    }
    ~JournalDenial() { RegSetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, m_original); }
    JournalDenial(const JournalDenial&) = delete;
    JournalDenial& operator=(const JournalDenial&) = delete;

private:
    bool Deny(DWORD rights) const {
        HANDLE rawToken = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
            return false;
        const UniqueHandle token(rawToken);
        alignas(TOKEN_USER) BYTE user[256] = {};
        DWORD size = 0;
        if (!GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size))
            return false;
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                      &everyone))
            return false;
        alignas(ACL) BYTE aclBytes[512] = {};
        const auto acl = reinterpret_cast<PACL>(aclBytes);
        const bool built = InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) &&
                           AddAccessDeniedAce(acl, ACL_REVISION, rights,
                                              reinterpret_cast<TOKEN_USER*>(user)->User.Sid) &&
                           AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, everyone);
        FreeSid(everyone);
        SECURITY_DESCRIPTOR sd{};
        return built && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
               SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
               RegSetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
    }

    UniqueRegKey m_key;
    alignas(SECURITY_DESCRIPTOR) BYTE m_original[1024] = {};
};

// A journal that can be read but not written: --status shows it and says so; a recovery gives
// back what it can, says that it could not clear the journal and exits 7, and the record stays
// for a recovery once the journal can be written again.
TEST_F(HoldJournal, AJournalThatCannotBeWrittenIsShownAndRecoveredAsFarAsItCan) {
    const UniqueHandle holder = StartHolder(60);
    Kill(holder);
    const JournalDenial denial(KEY_SET_VALUE);

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "cannot be written")) << status.out;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, "AC DemoteThreshold: 99 -> 40, given back")) << status.out;

    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kJournalUnusable) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, "AC DemoteThreshold: 99 -> 40, given back")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "record could not be removed")) << recover.out;
    EXPECT_TRUE(Contains(recover.err, "could not clear the hold journal")) << recover.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);

    EXPECT_TRUE(Contains(Hold({L"--status"}).out, ProcessText(holder))) << "the record went";
    const ProgramResult logon = RunProgram(BinPath(L"ksidle-recover.exe"), {});
    EXPECT_EQ(logon.exitCode, kJournalUnusable);
    EXPECT_EQ(logon.out + logon.err, "");
}

// A hold that cannot use the journal as it should (the module cannot write it, or nothing can
// read it) says so, and its verdict agrees with what the journal shows, when it can be read:
// values a gone holder left held are not the scheme's own.
TEST_F(HoldJournal, AHoldThatCannotConsultTheJournalSaysSoAndJudgesByWhatItCouldSee) {
    struct Case {
        const char* name;
        DWORD denied;
        const char* said;
    };
    const Case cases[] = {
        {"not written", KEY_SET_VALUE, "cannot be written"},
        {"not read", KEY_QUERY_VALUE, "could not be consulted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        Kill(StartHolder(60));
        const JournalDenial denial(c.denied);
        const ProgramResult hold = Hold(HoldArgs(1));
        EXPECT_TRUE(Contains(hold.out, c.said)) << hold.out;
        const bool back = Simpower({L"dump"}).out == before;
        if (c.denied == KEY_SET_VALUE)
            EXPECT_EQ(hold.exitCode, back ? kRestored : kNotRestored) << hold.out << hold.err;
        else
            EXPECT_TRUE(Contains(hold.out, "verdict: restored as far as could be seen"))
                << hold.out;
    }
}

} // namespace
} // namespace ksidle::simmachine
