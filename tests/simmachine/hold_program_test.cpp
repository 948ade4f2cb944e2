// ksidle-hold as a user runs it on a simulated machine: its exit codes, its messages, and a
// whole hold of the module.
#include "programs.h"
#include "text.h"
#include "unique_resource.h"

#include "hold_journal.h"
#include "hold_options.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "simpower_args.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ksidle::simmachine {
namespace {

// ksidle-hold's own exit codes (ksidle-recover's are the same where they meet).
constexpr DWORD kRestored = hold::kExitRestored;
constexpr DWORD kNotRestored = hold::kExitNotRestored;
constexpr DWORD kUsage = hold::kExitUsage;
constexpr DWORD kModuleMissing = hold::kExitModuleMissing;
constexpr DWORD kNotRegistered = hold::kExitNotRegistered;
constexpr DWORD kJournalUnusable = hold::kExitJournalUnusable;
constexpr DWORD kStillHeld = hold::kExitStillHeld;
constexpr DWORD kRecoveryDue = hold::kExitRecoveryDue;

ProgramResult Hold(const std::vector<std::wstring>& args) {
    return RunProgram(BinPath(L"ksidle-hold.exe"), args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every way of asking prints the whole help: what the tool reads and writes, and every exit
// code up to the last one.
TEST(HoldProgram, HelpPrintsTheUsageAndSucceeds) {
    for (const wchar_t* ask : {L"--help", L"-h", L"/?"}) {
        SCOPED_TRACE(Utf8(ask));
        const ProgramResult result = Hold({ask});
        EXPECT_EQ(result.exitCode, kRestored);
        EXPECT_TRUE(Contains(result.out, "Usage: ksidle-hold")) << result.out;
        EXPECT_TRUE(Contains(result.out, "--help, -h, /?")) << result.out;
        EXPECT_TRUE(Contains(result.out, "HKLM\\Software\\Ambrel\\IDLE_Monitor\n")) << result.out;
        EXPECT_TRUE(Contains(result.out, "HKCU\\Software\\Ambrel\\IDLE_Monitor\\Holds"))
            << result.out;
        EXPECT_TRUE(Contains(result.out, "9 --status: a recovery is due")) << result.out;
        EXPECT_TRUE(Contains(result.out, "10 --config: some stored")) << result.out;
        EXPECT_TRUE(Contains(result.out, "HKLM\\Software\\Policies\\Ambrel\\IDLE_Monitor"))
            << result.out;
    }
}

// Each tool says its name and the version its version resource carries, the project's.
TEST(HoldProgram, VersionNamesTheProgramAndTheProjectsVersion) {
    const std::pair<const wchar_t*, std::string> programs[] = {
        {L"ksidle-hold.exe", "ksidle-hold"},
        {L"ksidle-recover.exe", "ksidle-recover"},
    };
    for (const auto& [file, name] : programs) {
        SCOPED_TRACE(name);
        const ProgramResult result = RunProgram(BinPath(file), {L"--version"});
        EXPECT_EQ(result.exitCode, kRestored) << result.err;
        EXPECT_EQ(result.out, name + " " KSIDLE_PROJECT_VERSION "\n");
        EXPECT_EQ(result.err, "");
    }
}

// One line that says what is wrong and where to read more, not the whole help.
class HoldBadArguments : public testing::TestWithParam<std::vector<std::wstring>> {};

TEST_P(HoldBadArguments, ExitWithTheUsageCodeAndSayWhy) {
    const ProgramResult result = Hold(GetParam());
    EXPECT_EQ(result.exitCode, kUsage) << result.out << result.err;
    EXPECT_EQ(result.err.rfind("ksidle-hold: ", 0), 0u) << result.err;
    EXPECT_EQ(CountOf(result.err, "\n"), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, " (see ksidle-hold --help)\n")) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldBadArguments,
    testing::Values(std::vector<std::wstring>{L"--hold"}, std::vector<std::wstring>{L"--seconds"},
                    std::vector<std::wstring>{L"--seconds", L"0"},
                    std::vector<std::wstring>{L"--seconds", L"3s"},
                    std::vector<std::wstring>{L"--interval", L"5"},
                    std::vector<std::wstring>{L"--module"},
                    std::vector<std::wstring>{L"--seconds", L"3", L"extra"},
                    std::vector<std::wstring>{L"--config", L"--seconds", L"1"},
                    std::vector<std::wstring>{L"--version", L"--status"},
                    std::vector<std::wstring>{L"--seconds", L"3", L"--seconds", L"1"},
                    std::vector<std::wstring>{L"--module", L"--seconds", L"1"}));

// Cases that get past the power-policy checks need the standard schemes, whatever an earlier
// test left in the shared store.
class HoldOnMachine : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u); }
};

// A file of this text, in the temporary folder while it lives.
class TextFile {
public:
    explicit TextFile(const wchar_t* name) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_path = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId()) + L".ax";
        const UniqueFileHandle file(CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        const char content[] = "this is no module\r\n";
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file.get(), content, sizeof content - 1, &written, nullptr));
    }
    ~TextFile() { DeleteFileW(m_path.c_str()); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
};

// A system file of the other architecture: in the 32-bit system folder beside a 64-bit program,
// and for a 32-bit one in the 64-bit one, which it sees as "sysnative".
std::wstring OtherArchitectureFile(const wchar_t* name) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + (sizeof(void*) == 8 ? L"\\syswow64\\" : L"\\sysnative\\") + name;
}

std::wstring OtherArchitectureDll() {
    return OtherArchitectureFile(L"kernel32.dll");
}

// Copies of files in a folder of their own, under names of their own, removed afterwards.
class FolderOfCopies {
public:
    FolderOfCopies(const wchar_t* name, std::vector<std::pair<std::wstring, std::wstring>> files)
        : m_files(std::move(files)) {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_folder = std::wstring(temp) + name + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_folder.c_str(), nullptr);
        for (const auto& [source, copy] : m_files)
            EXPECT_TRUE(CopyFileW(source.c_str(), Path(copy).c_str(), FALSE)) << Utf8(source);
    }
    ~FolderOfCopies() {
        for (const auto& [source, copy] : m_files)
            DeleteFileW(Path(copy).c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    FolderOfCopies(const FolderOfCopies&) = delete;
    FolderOfCopies& operator=(const FolderOfCopies&) = delete;
    std::wstring Path(const std::wstring& name) const { return m_folder + L"\\" + name; }

private:
    std::wstring m_folder;
    std::vector<std::pair<std::wstring, std::wstring>> m_files; // source, name of the copy
};

// "error 126 (...)": the loader's number with the system's text for it.
bool HasErrorWithText(const std::string& text) {
    const std::size_t at = text.find(": error ");
    if (at == std::string::npos)
        return false;
    const std::size_t after = text.find_first_not_of("0123456789", at + 8);
    return after != std::string::npos && text.compare(after, 2, " (") == 0 &&
           text.compare(after, 3, " ()") != 0;
}

// A module named with --module that cannot be loaded: the loader's error with the system's text,
// and what the file most likely is.
TEST_F(HoldOnMachine, AModuleThatCannotBeLoadedIsReportedWithItsLikelyCause) {
    const TextFile text(L"ksidle-text-");
    // A module of the other architecture with the tool of its architecture beside it, as the
    // package installs them: the tool to use is named.
    const FolderOfCopies other(L"ksidle-other-architecture-",
                               {{OtherArchitectureDll(), L"ksidle.ax"},
                                {OtherArchitectureFile(L"notepad.exe"), L"ksidle-hold.exe"}});
    const std::string otherArchitecture =
        sizeof(void*) == 8 ? "it is a 32-bit module, and this program is 64-bit: use the 32-bit "
                             "ksidle-hold"
                           : "it is a 64-bit module, and this program is 32-bit: use the 64-bit "
                             "ksidle-hold";
    struct Case {
        std::wstring module;
        std::string cause;
    };
    const Case cases[] = {
        {BinPath(L"no-such-folder\\ksidle.ax"), "there is no file at that path"},
        {BinPath(L"sim"), "it is a folder, not a module: name the ksidle.ax in it"},
        {text.path(), "the file is no DLL at all"},
        {OtherArchitectureDll(),
         otherArchitecture + (sizeof(void*) == 8 ? " (the x86 build)" : " (the x64 build)") +
             " with it"},
        {other.Path(L"ksidle.ax"),
         otherArchitecture + ", " + Utf8(other.Path(L"ksidle-hold.exe")) + ", with it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.module));
        const ProgramResult result = Hold({L"--module", c.module, L"--seconds", L"1"});
        EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "cannot load the module " + Utf8(c.module) + ": error "))
            << result.err;
        EXPECT_TRUE(HasErrorWithText(result.err)) << result.err;
        EXPECT_TRUE(Contains(result.err, c.cause)) << result.err;
    }
}

TEST_F(HoldOnMachine, WithoutRegistrationOrAModuleBesideItTheClassIsNotRegistered) {
    const FolderOfCopies alone(L"ksidle-hold-alone-",
                               {{BinPath(L"ksidle-hold.exe"), L"ksidle-hold.exe"}});
    const std::wstring exe = alone.Path(L"ksidle-hold.exe");
    ASSERT_NE(GetFileAttributesW(exe.c_str()), INVALID_FILE_ATTRIBUTES);
    const ProgramResult result = RunProgram(exe, {L"--seconds", L"1"});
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
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "plug-in released")) << result.out;
    // The simulated library tells what is in effect, so the verdict checks it.
    EXPECT_TRUE(
        Contains(result.out, "\nvalues in effect: those the active scheme stores, as expected\n"))
        << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
        lines.push_back(text.substr(from, to - from));
    return lines;
}

// The text of `line` from `from` up to the padding after it.
std::string PaddedField(const std::string& line, std::size_t from) {
    const std::size_t end = line.find("  ", from);
    return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A value has one name: simpower lists it by the same label that ksidle-hold's verdict and its
// change lines give it after "AC " or "DC ".
TEST_F(HoldOnMachine, TheHoldAndSimpowerCallEachValueAlike) {
    std::set<std::string> labels;
    for (const std::string& line : LinesOf(Simpower({L"list"}).out))
        if (line.rfind("    ", 0) == 0)
            labels.insert(PaddedField(line, 4));
    ASSERT_EQ(labels.size(), 5u) << Simpower({L"list"}).out;
    const ProgramResult result = Hold({L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    std::size_t rows = 0;
    for (const std::string& line : LinesOf(result.out)) {
        if (line.rfind("  AC ", 0) != 0 && line.rfind("  DC ", 0) != 0)
            continue;
        ++rows;
        EXPECT_EQ(labels.count(PaddedField(line, 5)), 1u) << line;
    }
    EXPECT_EQ(rows, 10u) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: DC promote threshold 50 -> 10")) << result.out;
}

// Sets an environment variable of this process, and so of the programs it starts, while it
// lives; then puts back what it was (WINEDEBUG, say), or removes it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value) : m_name(name) {
        wchar_t before[1024] = {};
        const DWORD length = GetEnvironmentVariableW(name, before, 1024);
        if (length > 0 && length < 1024)
            m_before = std::wstring(before, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnvironment() {
        SetEnvironmentVariableW(m_name, m_before ? m_before->c_str() : nullptr);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_before;
};

constexpr char kBalanced[] = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";
constexpr char kHighPerformance[] = "{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}";

// The dump's lines that begin so ("value {GUID} " for a scheme's ten values, "effect " for the
// values in effect), in their order.
std::string DumpLines(const std::string& dump, const std::string& start) {
    std::string lines;
    for (const std::string& line : LinesOf(dump))
        if (line.rfind(start, 0) == 0)
            lines += line + "\n";
    return lines;
}

// The same lines as a hold of the configured defaults leaves them, in simpower's order.
std::string HeldLines(const std::string& start) {
    const ProcessorIdleSettings held = ConfiguredDefaults();
    std::string lines;
    for (std::size_t i = 0; i < std::size(simpower::kSettingNames); ++i)
        for (const char* source : {" ac ", " dc "})
            lines += start + simpower::kSettingNames[i].option + source +
                     std::to_string(FieldOf(held, static_cast<IdleSetting>(i))) + "\n";
    return lines;
}

std::string SchemeLines(const std::string& dump, const char* scheme) {
    return DumpLines(dump, std::string("value ") + scheme + " ");
}

// The whole hold in place: every value of the scheme written, and the scheme activated, which
// put them into effect.
bool HeldInEffect(const std::string& dump, const char* scheme) {
    return SchemeLines(dump, scheme) == HeldLines(std::string("value ") + scheme + " ") &&
           DumpLines(dump, "effect ") == HeldLines("effect ");
}

// Waits for the machine to come to a state; gives up only after a minute, for a hold that never
// comes.
bool DumpComesTo(const std::function<bool(const std::string& dump)>& state) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!state(Simpower({L"dump"}).out)) {
        if (GetTickCount64() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// ksidle-hold holding the module's plug-in until the test presses Enter.
class WatchedHold : public WatchedProgram {
public:
    WatchedHold()
        : WatchedProgram(BinPath(L"ksidle-hold.exe"), {L"--module", BinPath(L"ksidle.ax")}) {}
    // By default the module holds once the plug-in is created.
    bool Holding() { return WaitForOutput("plug-in created"); }
};

// A scheme held during the hold and deleted before its end leaves nothing to restore: the
// verdict says that it was deleted, and judges what still exists. Each step waits for what the
// tool or the machine shows, not for a time.
TEST_F(HoldOnMachine, ASchemeDeletedDuringTheHoldIsSaidSoAndCountsForNothing) {
    const ScopedEnvironment fastCycles(L"KSIDLE_SIM_CYCLE_PAUSE_MS", L"200");
    const std::string before = Simpower({L"dump"}).out;
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    EXPECT_EQ(Simpower({L"activate", L"High performance"}).exitCode, 0u);
    // High performance's own idle disable is 0: the tool saw it held.
    ASSERT_TRUE(hold.WaitForOutput("High performance: AC idle disable 0 -> 1")) << hold.Output();
    EXPECT_EQ(Simpower({L"activate", L"Balanced"}).exitCode, 0u);
    EXPECT_TRUE(DumpComesTo([&](const std::string& dump) {
        return SchemeLines(dump, kHighPerformance) == SchemeLines(before, kHighPerformance) &&
               HeldInEffect(dump, kBalanced);
    }));
    EXPECT_EQ(Simpower({L"remove", L"High performance"}).exitCode, 0u);
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, std::string("\nHigh performance ") + kHighPerformance +
                                         "\n  deleted during the hold: nothing left to restore\n"))
        << result.out;
    EXPECT_FALSE(Contains(result.out, "NOT restored")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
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
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 101")) << result.out;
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
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 100")) << result.out;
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
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: DC demote threshold 30 -> 99")) << result.out;
    EXPECT_TRUE(Contains(result.out, "promote threshold 60 -> 10\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "promote threshold 50 -> 30\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, " 50000 -> ")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// The policy key, in the 64-bit view that programs of both architectures read, over the
// configuration key of HoldConfiguration. The machine has none; each case starts without one.
class HoldPolicy : public HoldConfiguration {
protected:
    void SetUp() override {
        RemovePolicy();
        HoldConfiguration::SetUp();
    }
    void TearDown() override { RemovePolicy(); }

    static void RemovePolicy() {
        UniqueRegKey policies;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies", 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, policies.put()) == ERROR_SUCCESS)
            RegDeleteTreeW(policies.get(), L"Ambrel");
    }
    static void WritePolicy(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    static void WritePolicyDword(const wchar_t* name, DWORD value) {
        WritePolicy(name, REG_DWORD, &value, sizeof value);
    }

    static constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\Ambrel\\IDLE_Monitor";
    static constexpr const char* kPolicyText =
        "HKLM\\Software\\Policies\\Ambrel\\IDLE_Monitor (64-bit view)";
};

// A policy number is what the module writes, over the configuration key's; a policy text is no
// number and leaves the key's; once the policy value is gone, the next hold writes the key's.
TEST_F(HoldPolicy, APolicyNumberIsWhatAHoldWritesUntilItIsRemoved) {
    WriteDword(configuration.path(), L"m_acDemoteThreshold", 60);
    WriteDword(configuration.path(), L"m_dcDemoteThreshold", 35);
    WritePolicyDword(L"m_acDemoteThreshold", 80);
    const wchar_t seventy[] = L"70";
    WritePolicy(L"m_dcDemoteThreshold", REG_SZ, seventy, sizeof seventy);

    ProgramResult result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 80\n")) << result.out;
    EXPECT_TRUE(Contains(result.out, "Balanced: DC demote threshold 30 -> 35\n")) << result.out;
    EXPECT_EQ(result.err, std::string("ksidle-hold: warning: m_dcDemoteThreshold in ") +
                              kPolicyText +
                              " is a REG_SZ of 6 bytes, not a REG_DWORD of 4 bytes: the module "
                              "holds the configuration key's 35\n");
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);

    UniqueRegKey policy;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            policy.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(policy.get(), L"m_acDemoteThreshold"), ERROR_SUCCESS);
    result = HoldModule();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "Balanced: AC demote threshold 40 -> 60\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// --config reads as a hold reads, writes nothing (not even a missing configuration key), and
// exits 10 when a stored value is not used; a value out of range but held as it stands is used.
TEST_F(HoldPolicy, ConfigSaysWhatAHoldTakesAndWhetherEveryStoredValueIsUsed) {
    struct Case {
        const char* what;
        std::function<void(const std::wstring& key)> store;
        DWORD exitCode;
        std::vector<std::string> said; // each with %s for the configuration key's text
    };
    const Case cases[] = {
        {"nothing stored",
         [](const std::wstring&) {},
         kRestored,
         {"policy key:        %p: not there\n",
          "configuration key: %s: not there (the module's first hold creates it with the "
          "defaults)\n",
          "  m_acDemoteThreshold                99  default\n",
          "  m_releaseDelayMs                 5000  default\n",
          "\nnothing is stored: the module holds the defaults\n"}},
        {"a policy over the key, out of range",
         [](const std::wstring& key) {
             WriteDword(key, L"m_acDemoteThreshold", 60);
             WriteDword(key, L"m_holdWhileRunning", 1);
             WritePolicyDword(L"m_acDemoteThreshold", 80);
             WritePolicyDword(L"m_dcPromoteThreshold", 150);
         },
         kRestored,
         {"policy key:        %p: read\n", "configuration key: %s: read\n",
          "  m_acDemoteThreshold                80  policy, over the configuration key's 60\n",
          "  m_dcDemoteThreshold                99  default\n",
          "  m_dcPromoteThreshold              150  policy\n",
          "  m_holdWhileRunning                  1  configuration key %v\n",
          "m_dcPromoteThreshold in %p is 150, outside its range 0 to 100: the module writes it "
          "as configured",
          "\nevery stored value is used\n"}},
        {"a policy text and a misspelling",
         [](const std::wstring& key) {
             WriteDword(key, L"m_acIdleTimeCheck", 7);
             const wchar_t zero[] = L"0";
             WritePolicy(L"m_dcIdleDisable", REG_SZ, zero, sizeof zero);
         },
         10,
         {"  m_dcIdleDisable                     1  default\n",
          "m_dcIdleDisable in %p is a REG_SZ of 4 bytes, not a REG_DWORD of 4 bytes: the module "
          "holds its default 1\n",
          "m_acIdleTimeCheck in %s is no setting of the module, which ignores it (did you mean "
          "m_acIdelTimeCheck?)\n",
          "\nNOT every stored value is used: see above\n"}},
    };
    const std::string key = kKeyText;
    const std::string view = key.substr(key.find('('));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, configuration.path().c_str());
        RemovePolicy();
        c.store(configuration.path());
        const bool hadKey = [&] {
            UniqueRegKey opened;
            return RegOpenKeyExW(HKEY_LOCAL_MACHINE, configuration.path().c_str(), 0, KEY_READ,
                                 opened.put()) == ERROR_SUCCESS;
        }();

        const ProgramResult result = Hold({L"--config"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        for (std::string said : c.said) {
            for (const auto& [mark, text] : {std::pair<std::string, std::string>{"%s", key},
                                             {"%p", kPolicyText},
                                             {"%v", view}})
                if (const auto at = said.find(mark); at != std::string::npos)
                    said.replace(at, mark.size(), text);
            EXPECT_TRUE(Contains(result.out, said)) << said << "\n" << result.out;
        }
        UniqueRegKey opened;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, configuration.path().c_str(), 0, KEY_READ,
                                opened.put()) == ERROR_SUCCESS,
                  hadKey);
        EXPECT_EQ(Simpower({L"dump"}).out, before);
    }
}

// The value by which the package starts the logon program, as an installed machine has it, while
// it lives (the machine's own Run key has none).
class RunValue {
public:
    RunValue() {
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, m_key.put(), nullptr),
                  ERROR_SUCCESS);
        const wchar_t command[] = L"\"C:\\Program Files\\ksidle\\ksidle-recover.exe\"";
        EXPECT_EQ(RegSetValueExW(m_key.get(), kName, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(command), sizeof command),
                  ERROR_SUCCESS);
    }
    ~RunValue() { RegDeleteValueW(m_key.get(), kName); }
    RunValue(const RunValue&) = delete;
    RunValue& operator=(const RunValue&) = delete;

private:
    static constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr wchar_t kName[] = L"ksidle-recover";
    UniqueRegKey m_key;
};

// The class registered with a module that COM cannot load: the tool says so, with the path and
// the loader's error, and holds nothing, not even with the ksidle.ax beside it, since capture
// applications go through the same registration.
TEST_F(HoldOnMachine, AClassRegisteredWithAModuleThatCannotBeLoadedIsReportedSo) {
    const KeySetAside registration(HKEY_CLASSES_ROOT,
                                   L"CLSID\\{868DE3D7-1ED1-4698-AF07-0A4B57662572}");
    ASSERT_TRUE(registration.ok());
    const TextFile text(L"ksidle-not-a-module-");
    // On a machine the package installed, its repair mends the registration; by hand, regsvr32.
    struct Case {
        std::wstring module;
        const char* loaderSays;
        const char* cause;
        bool installed;
        const char* advice;
    };
    const Case cases[] = {
        {BinPath(L"no-such-folder\\ksidle.ax"), "the loader says error 126 (",
         "); there is no file at that path;", false,
         "; register ksidle.ax again where it lives now (regsvr32 ksidle.ax)"},
        {text.path(), "the loader says error 193 (", "); the file is no DLL at all;", true,
         "; repair the installation (msiexec /i ksidle-" KSIDLE_PROJECT_VERSION
         ".msi REINSTALL=ALL REINSTALLMODE=omus, or Repair in "},
    };
    const std::string before = Simpower({L"dump"}).out;
    const std::wstring server = registration.path() + L"\\InprocServer32";
    const wchar_t both[] = L"Both";
    WriteValue(HKEY_CLASSES_ROOT, server, L"ThreadingModel", REG_SZ, both, sizeof both);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.module));
        WriteValue(HKEY_CLASSES_ROOT, server, nullptr, REG_SZ, c.module.c_str(),
                   static_cast<DWORD>((c.module.size() + 1) * sizeof(wchar_t)));
        std::optional<RunValue> logon;
        if (c.installed)
            logon.emplace();
        const ProgramResult result = Hold({L"--seconds", L"1"});
        EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "the ksidle class is registered with the module \"" +
                                             Utf8(c.module) +
                                             "\" in HKCR\\CLSID\\{868DE3D7-1ED1-4698-AF07-"
                                             "0A4B57662572}\\InprocServer32"))
            << result.err;
        EXPECT_TRUE(Contains(result.err, ", but COM cannot load it: 0x")) << result.err;
        EXPECT_TRUE(Contains(result.err, c.loaderSays)) << result.err;
        EXPECT_TRUE(Contains(result.err, c.cause)) << result.err;
        EXPECT_TRUE(Contains(result.err, c.advice)) << result.err;
        EXPECT_FALSE(Contains(result.err, "not registered")) << result.err;
        EXPECT_FALSE(Contains(result.out, "plug-in created")) << result.out;
        EXPECT_EQ(Simpower({L"dump"}).out, before);
    }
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

    // A holder started in the background for a minute, once the module's whole hold of
    // Balanced is in place.
    static UniqueHandle StartHolder() {
        UniqueHandle holder(StartProgram(BinPath(L"ksidle-hold.exe"), HoldArgs(60)));
        EXPECT_NE(holder.get(), nullptr);
        EXPECT_TRUE(DumpComesTo([](const std::string& dump) {
            return HeldInEffect(dump, kBalanced);
        })) << "the holder never held";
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
    const UniqueHandle holder = StartHolder();
    Kill(holder);
    const std::string stuck = Simpower({L"dump"}).out;
    ASSERT_NE(stuck, before);

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "\nverdict: a recovery is due: run ksidle-hold --recover"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, "\nBalanced {381B4222-F694-41F0-9685-FF5BB260DF2E}\n"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, ": gone\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "AC demote threshold: 99 -> 40, given back")) << status.out;
    EXPECT_TRUE(Contains(status.out, "record removed")) << status.out;
    EXPECT_EQ(Simpower({L"dump"}).out, stuck);

    ASSERT_EQ(Simpower({L"set", L"Balanced", L"promote-threshold", L"dc", L"77"}).exitCode, 0u);
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, ProcessText(holder) + ", gone")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "AC demote threshold: 99 -> 40, given back")) << recover.out;
    EXPECT_TRUE(Contains(recover.out,
                         "DC promote threshold: 77, left alone: changed since the holder wrote it"))
        << recover.out;
    EXPECT_TRUE(Contains(recover.out, "verdict: complete")) << recover.out;
    const std::string edited = "value {381B4222-F694-41F0-9685-FF5BB260DF2E} promote-threshold dc ";
    std::string expected = before;
    expected.replace(expected.find(edited) + edited.size(), 2, "77");
    // The edit of the active scheme took effect, and with the give-back so did the rest.
    const std::string inEffect = "effect promote-threshold dc ";
    expected.replace(expected.find(inEffect) + inEffect.size(), 2, "77");
    EXPECT_EQ(Simpower({L"dump"}).out, expected);
    const ProgramResult after = Hold({L"--status"});
    EXPECT_EQ(after.exitCode, kRestored) << after.out << after.err;
    EXPECT_TRUE(Contains(after.out, "no holders")) << "the record stayed";
}

// What the programs this one starts printed on Wine's debug channels since the last call: they
// write to this program's Unix standard error, which with_stderr_file.sh sends to a file.
class ChannelOutput {
public:
    ChannelOutput() {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableW(L"KSIDLE_STDERR_FILE", path, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
            m_path = path;
        Since();
    }
    bool Available() const { return !m_path.empty(); }

    std::string Since() {
        std::string all;
        const UniqueFileHandle file(CreateFileW(m_path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
        if (!file)
            return all;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
            all.append(buffer, read);
        const std::string fresh = all.size() > m_seen ? all.substr(m_seen) : std::string();
        m_seen = all.size();
        return fresh;
    }

private:
    std::wstring m_path;
    std::size_t m_seen = 0;
};

// Wine's ReportEventW prints each insertion string on the eventlog channel and the event's id on
// a fixme line: a whole normal hold, from the module in a program of its own, reports nothing;
// each recovery after a killed holder reports that holder's values given back before it exits,
// naming the scheme as the tools do and the occasion it ran at.
TEST_F(HoldJournal, ANormalHoldReportsNothingAndEachRecoveryReportsTheKilledHoldersValues) {
    ChannelOutput channels;
    if (!channels.Available())
        GTEST_SKIP() << "needs with_stderr_file.sh";
    const ScopedEnvironment debug(L"WINEDEBUG", L"-all,+eventlog,fixme+advapi");
    const ProgramResult hold = Hold(HoldArgs(1));
    EXPECT_EQ(hold.exitCode, kRestored) << hold.out << hold.err;
    const std::string holdSaid = channels.Since();
    EXPECT_FALSE(Contains(holdSaid, "ReportEventW")) << holdSaid;
    EXPECT_FALSE(Contains(holdSaid, "RegisterEventSourceW")) << holdSaid;

    const struct Case {
        const wchar_t* program;
        std::vector<std::wstring> args;
        const char* occasion;
        bool quiet; // prints nothing
    } cases[] = {
        {L"ksidle-hold.exe", {L"--recover"}, "on demand by ksidle-hold --recover", false},
        {L"ksidle-recover.exe", {}, "at logon by ksidle-recover", true},
        {L"ksidle-recover.exe",
         {L"--uninstall"},
         "at the uninstall of ksidle by ksidle-recover",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.occasion);
        const UniqueHandle holder = StartHolder();
        Kill(holder);
        channels.Since();
        const ProgramResult recover = RunProgram(BinPath(c.program), c.args);
        EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
        if (c.quiet) {
            EXPECT_EQ(recover.out + recover.err, "");
        }
        const std::string said = channels.Since();
        // One event, id 1000 in hexadecimal, of the "ksidle" source.
        EXPECT_EQ(CountOf(said, "fixme:advapi:ReportEventW"), 1u) << said;
        EXPECT_TRUE(Contains(said, ",0x000003e8,")) << said;
        EXPECT_TRUE(Contains(said, "RegisterEventSourceW ((null),L\"ksidle\")")) << said;
        const std::string insert = "warn:eventlog:ReportEventW L\"";
        for (const std::string& text :
             {std::to_string(GetProcessId(holder.get())) + "\"",
              std::string("Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}\""),
              std::string(c.occasion) + "\"",
              std::string("AC demote threshold back to 40 from 99; ")})
            EXPECT_TRUE(Contains(said, insert + text)) << text << "\n" << said;
        // The program that gave back, by its path (a Z: one, doubled backslashes and all).
        EXPECT_TRUE(Contains(said, Utf8(c.program) + " (process ")) << said;
        EXPECT_EQ(Simpower({L"dump"}).out, before);
    }
}

// A live holder's values are its own to give back: --status says that no recovery is due.
TEST_F(HoldJournal, WhileTheOnlyHolderLivesNoRecoveryIsDue) {
    const UniqueHandle holder = StartHolder();
    const ProgramResult status = Hold({L"--status"});
    Kill(holder);
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, "verdict: held by live holders only")) << status.out;
    EXPECT_EQ(Hold({L"--recover"}).exitCode, kRestored);
}

// The journal key's default value is no record: --status names it as such, --recover removes it,
// and after that the journal is empty.
TEST_F(HoldJournal, TheJournalKeysDefaultValueIsRemovedByARecovery) {
    Kill(StartHolder());
    const std::wstring path = std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    const wchar_t text[] = L"set by hand";
    WriteValue(HKEY_CURRENT_USER, path, nullptr, REG_SZ, text, sizeof text);
    const std::string named =
        "not a record: the key's default value: a name that is no scheme GUID (";

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, named + "a recovery removes it)\n")) << status.out;
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, named + "removed)\n")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "verdict: complete")) << recover.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);

    const ProgramResult again = Hold({L"--status"});
    EXPECT_EQ(again.exitCode, kRestored) << again.out << again.err;
    EXPECT_TRUE(Contains(again.out, "no holders: no scheme is held")) << again.out;
    const ProgramResult recoverAgain = Hold({L"--recover"});
    EXPECT_TRUE(Contains(recoverAgain.out, "verdict: nothing to give back")) << recoverAgain.out;
}

// Any argument but --uninstall or a request for its help or version is refused, and neither a
// refusal nor a request gives anything back: only a recovery does, quietly (the plain logon run
// here, --uninstall in the event test).
TEST_F(HoldJournal, TheLogonProgramGivesBackQuietlyAndRefusesOtherArguments) {
    Kill(StartHolder());
    const std::string stuck = Simpower({L"dump"}).out;
    ASSERT_NE(stuck, before);
    struct Case {
        std::vector<std::wstring> args;
        DWORD exitCode;
        const char* out; // how its standard output begins
        const char* err; // and its standard error
    };
    const Case cases[] = {
        {{L"--recover"}, kUsage, "", "ksidle-recover: unknown argument: --recover\nusage: "},
        {{L"--version", L"now"},
         kUsage,
         "",
         "ksidle-recover: --version takes no other arguments\n"},
        {{L"--uninstall", L"now"},
         kUsage,
         "",
         "ksidle-recover: --uninstall takes no other arguments\n"},
        {{L"/?"}, kRestored, "usage: ksidle-recover [--uninstall | --help | --version]\n", ""},
        {{L"--version"}, kRestored, "ksidle-recover ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.args.front()));
        const ProgramResult result = RunProgram(BinPath(L"ksidle-recover.exe"), c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
        EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
        EXPECT_EQ(result.err.empty(), *c.err == '\0') << result.err;
        EXPECT_EQ(Simpower({L"dump"}).out, stuck);
    }
    const ProgramResult recover = RunProgram(BinPath(L"ksidle-recover.exe"), {});
    EXPECT_EQ(recover.exitCode, kRestored);
    EXPECT_EQ(recover.out + recover.err, "");
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Whichever ends first leaves the values to the other: its verdict says so, and the last one's
// verdict judges against the values from before the first hold.
TEST_F(HoldJournal, AHolderThatEndsWhileAnotherHoldsSaysSo) {
    WatchedHold first;
    ASSERT_TRUE(first.Holding()) << first.Output();
    const ProgramResult second = Hold(HoldArgs(1));
    const std::string firstText = "process " + std::to_string(first.Pid()) + " (ksidle-hold.exe)";
    EXPECT_EQ(second.exitCode, kStillHeld) << second.out << second.err;
    EXPECT_TRUE(Contains(second.out, "journal: Balanced is held by " + firstText)) << second.out;
    EXPECT_TRUE(Contains(second.out, "verdict: still held by another holder (process " +
                                         std::to_string(first.Pid()) +
                                         ", ksidle-hold.exe), which gives the values back"))
        << second.out;
    const ProgramResult last = first.Finish();
    EXPECT_EQ(last.exitCode, kRestored) << last.out << last.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

TEST_F(HoldJournal, AHolderThatJoinedAndEndsLastIsRestored) {
    WatchedHold first;
    ASSERT_TRUE(first.Holding()) << first.Output();
    WatchedHold second;
    ASSERT_TRUE(second.Holding()) << second.Output();
    const ProgramResult left = first.Finish();
    EXPECT_EQ(left.exitCode, kStillHeld) << left.out << left.err;
    const ProgramResult last = second.Finish();
    EXPECT_EQ(last.exitCode, kRestored) << last.out << last.err;
    EXPECT_TRUE(Contains(last.out, "\nverdict: restored\n")) << last.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// The dump with one line's value replaced: the line that starts with `start`.
std::string WithLineValue(std::string dump, const std::string& start, const std::string& value) {
    const std::string& line = start;
    const std::size_t at = dump.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos)
        return dump;
    const std::size_t from = at + line.size();
    return dump.replace(from, dump.find('\n', from) - from, value);
}

// The dump with one value of Balanced, the active scheme, replaced, stored and in effect.
std::string WithBalancedValue(const std::string& dump, const std::string& setting,
                              const std::string& source, const std::string& value) {
    const std::string stored = WithLineValue(
        dump, "value {381B4222-F694-41F0-9685-FF5BB260DF2E} " + setting + " " + source + " ",
        value);
    return WithLineValue(stored, "effect " + setting + " " + source + " ", value);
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

// An edit of the battery values on mains power, which the module leaves alone while it holds:
// the edit stays after the release, and the verdict lists it as kept.
TEST_F(HoldOnMachine, AnEditDuringTheHoldIsKeptAndListed) {
    const std::string before = Simpower({L"dump"}).out;
    WatchedHold hold;
    ASSERT_TRUE(hold.Holding()) << hold.Output();
    const ProgramResult edit = Simpower({L"set", L"Balanced", L"demote-threshold", L"dc", L"77"});
    ASSERT_EQ(edit.exitCode, 0u) << edit.err;
    EXPECT_TRUE(hold.WaitForOutput("Balanced: DC demote threshold 99 -> 77")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "kept the value set during the hold")) << result.out;
    EXPECT_TRUE(Contains(result.out, "  edit kept: DC demote threshold 77\n")) << result.out;
    EXPECT_FALSE(Contains(result.out, "undone")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, WithBalancedValue(before, "demote-threshold", "dc", "77"));
}

// A holder that joins after an outside edit and before the other holders' next cycle takes the
// edit over as that cycle would (a DC edit alone too), instead of writing over it with the values
// to put back.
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
        {"a DC value alone", {dcPromote}, {dcPromote}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u);
        Kill(StartHolder());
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
    Kill(StartHolder());
    UniqueHandle lock(CreateMutexW(nullptr, TRUE, L"Local\\Ambrel.IDLE_Monitor.Holds"));
    ASSERT_NE(lock.get(), nullptr);
    UniqueHandle logon(StartProgram(BinPath(L"ksidle-recover.exe"), {}));
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kJournalUnusable) << status.out << status.err;
    EXPECT_TRUE(Contains(status.err, "cannot be read: another process has kept its lock"))
        << status.err;
    EXPECT_TRUE(Contains(status.err, "; try again once it lets the lock go")) << status.err;
    EXPECT_EQ(ExitCodeOf(logon), kJournalUnusable);
    ReleaseMutex(lock.get());
    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kRestored) << recover.out << recover.err;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// This machine's journal key, below HKEY_CURRENT_USER.
std::wstring JournalKey() {
    return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
}

// Denies the current user some rights on a key below HKEY_CURRENT_USER while it lives, as a
// policy or a backup restored with other permissions may, and then gives the key its rights
// back, so that the fixture can remove it.
class KeyDenial {
public:
    KeyDenial(const std::wstring& path, DWORD rights) {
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
    ~KeyDenial() { RegSetKeySecurity(m_key.get(), DACL_SECURITY_INFORMATION, m_original); }
    KeyDenial(const KeyDenial&) = delete;
    KeyDenial& operator=(const KeyDenial&) = delete;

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
    const UniqueHandle holder = StartHolder();
    Kill(holder);
    const KeyDenial denial(JournalKey(), KEY_SET_VALUE);

    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "cannot be written")) << status.out;
    EXPECT_TRUE(Contains(status.out, ProcessText(holder) + ", since ")) << status.out;
    EXPECT_TRUE(Contains(status.out, "AC demote threshold: 99 -> 40, given back")) << status.out;

    const ProgramResult recover = Hold({L"--recover"});
    EXPECT_EQ(recover.exitCode, kJournalUnusable) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, "AC demote threshold: 99 -> 40, given back")) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "record could not be removed")) << recover.out;
    EXPECT_TRUE(Contains(recover.err, "could not clear the hold journal")) << recover.err;
    EXPECT_TRUE(HasErrorWithText(recover.err)) << recover.err;
    EXPECT_TRUE(Contains(recover.err, "(regedit, Permissions) and run ksidle-hold --recover again"))
        << recover.err;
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
        Kill(StartHolder());
        const KeyDenial denial(JournalKey(), c.denied);
        const ProgramResult hold = Hold(HoldArgs(1));
        EXPECT_TRUE(Contains(hold.out, c.said)) << hold.out;
        EXPECT_EQ(CountOf(hold.out, "; a crash or kill of this hold would leave the values held, "
                                    "and no recovery would give them back"),
                  1u)
            << hold.out;
        const bool back = Simpower({L"dump"}).out == before;
        if (c.denied == KEY_SET_VALUE)
            EXPECT_EQ(hold.exitCode, back ? kRestored : kNotRestored) << hold.out << hold.err;
        else
            EXPECT_TRUE(Contains(hold.out, "verdict: restored as far as could be seen"))
                << hold.out;
        if (c.denied != KEY_QUERY_VALUE)
            continue;
        // What the user can do about it, with the system's own words for the refusal.
        for (const wchar_t* command : {L"--status", L"--recover"}) {
            const ProgramResult refused = Hold({command});
            EXPECT_EQ(refused.exitCode, kJournalUnusable) << refused.out << refused.err;
            EXPECT_TRUE(
                Contains(refused.err, "cannot be read: the key cannot be opened: error 5 ("))
                << refused.err;
            EXPECT_TRUE(HasErrorWithText(refused.err)) << refused.err;
            EXPECT_TRUE(
                Contains(refused.err, "(regedit, Permissions) and run ksidle-hold --recover"))
                << refused.err;
        }
    }
}

// A journal that cannot be created (its parent key denies the user new keys) is told as one that
// cannot be written: a crash of the hold would leave its values held with nothing to give them
// back. (Wine creates a key by its whole path below one that refuses new keys all the same, so
// the module here still records its hold; Windows refuses it.)
TEST_F(HoldJournal, AJournalThatCannotBeCreatedIsSaidSo) {
    const std::wstring parent = L"Software\\Ambrel\\IDLE_Monitor";
    {
        UniqueRegKey made;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, parent.c_str(), 0, nullptr, 0, KEY_READ,
                                  nullptr, made.put(), nullptr),
                  ERROR_SUCCESS);
    }
    const KeyDenial denial(parent, KEY_CREATE_SUB_KEY);
    const std::string refused =
        "cannot be written: its key cannot be created: HKEY_CURRENT_USER\\Software\\Ambrel\\"
        "IDLE_Monitor refuses new keys: error 5 (";
    const ProgramResult status = Hold({L"--status"});
    EXPECT_EQ(status.exitCode, kRestored) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, refused)) << status.out;
    EXPECT_TRUE(Contains(status.out, "holders hold as if there were no journal")) << status.out;
    EXPECT_TRUE(Contains(status.out, "no holders: no scheme is held (the journal's key is not "
                                     "there)\n"))
        << status.out;

    const ProgramResult hold = Hold(HoldArgs(1));
    EXPECT_EQ(hold.exitCode, kRestored) << hold.out << hold.err;
    EXPECT_TRUE(Contains(hold.out, refused)) << hold.out;
    EXPECT_TRUE(Contains(hold.out, "; a crash or kill of this hold would leave the values held, "
                                   "and no recovery would give them back"))
        << hold.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// Holding only while the graph runs (m_holdWhileRunning 1).
class HoldWhileRunning : public HoldJournal {
protected:
    void SetUp() override {
        HoldJournal::SetUp();
        ASSERT_TRUE(configuration.ok());
        WriteDword(configuration.path(), L"m_holdWhileRunning", 1);
    }

    static std::vector<std::wstring> ModuleArgs(std::vector<std::wstring> graph) {
        graph.insert(graph.begin(), {L"--module", BinPath(L"ksidle.ax")});
        return graph;
    }

    KeySetAside configuration{HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor"};
};

// The words of a verdict table's row: the label's, then the numbers and the verdict.
std::vector<std::string> RowOf(const std::string& out, const std::string& label) {
    for (const std::string& line : LinesOf(out)) {
        if (line.rfind("  " + label + " ", 0) != 0)
            continue;
        std::vector<std::string> words;
        for (std::size_t from = 0, to; from < line.size(); from = to + 1) {
            to = std::min(line.find(' ', from), line.size());
            if (to > from)
                words.push_back(line.substr(from, to - from));
        }
        return words;
    }
    return {};
}

// A Run says whether it starts the hold or cancels the release that a Stop left pending (a delay
// of ten minutes: the Run a second later always comes within it).
TEST_F(HoldWhileRunning, EachRunSaysWhetherItStartsTheHoldOrCancelsItsRelease) {
    WriteDword(configuration.path(), L"m_releaseDelayMs", 600000);
    WatchedProgram hold(
        BinPath(L"ksidle-hold.exe"),
        ModuleArgs({L"--run-after", L"1", L"--stop-after", L"2", L"--run-after", L"3"}));
    ASSERT_TRUE(hold.WaitForOutput("Run: ", 2)) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    const std::string started = "Run: the graph runs; the hold starts\n";
    const std::string cancelled = "Run: the graph runs again within the release delay: the "
                                  "pending release is cancelled, and the hold goes on\n";
    ASSERT_TRUE(Contains(result.out, started)) << result.out;
    EXPECT_GT(result.out.find(cancelled), result.out.find(started)) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// A hold that ended before the release shows in the table what it held, not the values it gave
// back (no delay: the hold ends at the Stop).
TEST_F(HoldWhileRunning, AHoldThatEndedBeforeTheReleaseShowsWhatItHeld) {
    WriteDword(configuration.path(), L"m_releaseDelayMs", 0);
    WatchedProgram hold(BinPath(L"ksidle-hold.exe"),
                        ModuleArgs({L"--run-after", L"1", L"--stop-after", L"2"}));
    ASSERT_TRUE(hold.WaitForOutput("Balanced: AC demote threshold 99 -> 40")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_EQ(RowOf(result.out, "AC demote threshold"),
              (std::vector<std::string>{"AC", "demote", "threshold", "40", "99", "40", "restored"}))
        << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

// A hold whose graph never ran held nothing: it says when the module gives back what a holder
// that is gone left held, does not take those values for its own, and its release gives them
// back.
TEST_F(HoldWhileRunning, AHoldThatNeverRanJudgesOnlyWhatItDid) {
    const UniqueHandle gone = StartHolder();
    Kill(gone);
    const std::string stuck = Simpower({L"dump"}).out;
    WatchedProgram hold(BinPath(L"ksidle-hold.exe"), ModuleArgs({L"--run-after", L"60"}));
    ASSERT_TRUE(hold.WaitForOutput("plug-in created")) << hold.Output();
    const ProgramResult result = hold.Finish();
    EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "journal: Balanced was left held by " + ProcessText(gone) +
                                         ", gone; the module gives its values back when the "
                                         "graph first runs, or at the release if it never does\n"))
        << result.out;
    EXPECT_FALSE(Contains(result.out, "Run: ")) << result.out;
    EXPECT_FALSE(Contains(result.out, "NOT restored")) << result.out;
    // The last release gives back what the gone holder left, as it does after a hold.
    EXPECT_EQ(Simpower({L"dump"}).out, before) << result.out;
    EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
    EXPECT_EQ(Simpower({L"dump"}).out, before);
}

} // namespace
} // namespace ksidle::simmachine
