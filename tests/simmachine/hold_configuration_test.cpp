// The configuration key and the policy key as a hold and --config read them: what ksidle-hold
// warns of, and what the module writes.
#include "hold_fixtures.h"
#include "key_set_aside.h"
#include "temporary_files.h"

#include "unique_resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ksidle::simmachine {
namespace {

using test::KeySetAside;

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
          "  m_acIdleStateMaximum                -  not configured: not held (opt-in, range 0 "
          "to 15)\n",
          "  m_dcIdleStateMaximum                -  not configured: not held (opt-in, range 0 "
          "to 15)\n",
          "  m_releaseDelayMs                 5000  default\n",
          "  m_holdOnBattery                     1  default\n",
          "\nnothing is stored: the module holds the defaults\n"}},
        {"a policy over the key, out of range",
         [](const std::wstring& key) {
             WriteDword(key, L"m_acDemoteThreshold", 60);
             WriteDword(key, L"m_holdWhileRunning", 1);
             WriteDword(key, L"m_holdOnBattery", 1);
             WritePolicyDword(L"m_acDemoteThreshold", 80);
             WritePolicyDword(L"m_dcPromoteThreshold", 150);
             WritePolicyDword(L"m_holdOnBattery", 0);
             WriteDword(key, L"m_acIdleStateMaximum", 0);
             WritePolicyDword(L"m_dcIdleStateMaximum", 2);
         },
         kRestored,
         {"policy key:        %p: read\n", "configuration key: %s: read\n",
          "  m_acDemoteThreshold                80  policy, over the configuration key's 60\n",
          "  m_dcDemoteThreshold                99  default\n",
          "  m_dcPromoteThreshold              150  policy\n",
          "  m_holdWhileRunning                  1  configuration key %v\n",
          "  m_holdOnBattery                     0  policy, over the configuration key's 1\n",
          "  m_acIdleStateMaximum                0  configuration key %v\n",
          "  m_dcIdleStateMaximum                2  policy\n",
          "m_dcPromoteThreshold in %p is 150, outside its range 0 to 100: the module writes it "
          "as configured",
          "\nevery stored value is used\n"}},
        {"a policy text and a misspelling",
         [](const std::wstring& key) {
             WriteDword(key, L"m_acIdleTimeCheck", 7);
             const wchar_t zero[] = L"0";
             WritePolicy(L"m_dcIdleDisable", REG_SZ, zero, sizeof zero);
         },
         kValueNotUsed,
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

// The program lists, below the configuration key and the policy key, with ksidle-hold run under
// another file name: a copy of it in a folder of its own, with the build's module.
class HoldPrograms : public HoldPolicy {
protected:
    void TearDown() override {
        RemoveLists();
        HoldPolicy::TearDown();
    }

    // The entries of one list in each key, as a template's list element writes them.
    struct Entries {
        std::vector<std::wstring> configuration;
        std::vector<std::wstring> policy;
    };

    static void WriteList(const wchar_t* subkey, const Entries& entries) {
        for (const bool policy : {false, true}) {
            const std::vector<std::wstring>& names =
                policy ? entries.policy : entries.configuration;
            if (names.empty())
                continue;
            UniqueRegKey key;
            const std::wstring path =
                std::wstring(policy ? kPolicyKey : L"Software\\Ambrel\\IDLE_Monitor") + L"\\" +
                subkey;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                      KEY_SET_VALUE | (policy ? KEY_WOW64_64KEY : 0), nullptr,
                                      key.put(), nullptr),
                      ERROR_SUCCESS);
            for (std::size_t i = 0; i < names.size(); ++i)
                ASSERT_EQ(RegSetValueExW(key.get(), std::to_wstring(i + 1).c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(names[i].c_str()),
                                         static_cast<DWORD>((names[i].size() + 1) * 2)),
                          ERROR_SUCCESS);
        }
    }

    void RemoveLists() const {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, configuration.path().c_str());
        RemovePolicy();
    }

    static bool ConfigurationKeyThere() {
        UniqueRegKey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor", 0, KEY_READ,
                             key.put()) == ERROR_SUCCESS;
    }

    const test::FolderOfCopies copy{L"ksidle-hold-programs-",
                                    {{BinPath(L"ksidle-hold.exe"), L"Capture.exe"}}};
};

// One table of where the program stands in the lists. A program that does not hold says why,
// changes nothing and creates no configuration key; one that holds says by which list, and
// holds as always.
TEST_F(HoldPrograms, AProgramHoldsOrNotAsTheListsSayAndOneThatDoesNotChangesNothing) {
    const struct Case {
        const char* what;
        Entries hold;
        Entries never;
        bool holds;
        std::string rule; // %v: the configuration key's view
    } cases[] = {
        {"named by no list",
         {},
         {{L"other.exe"}, {}},
         true,
         "HoldPrograms has no entry, and NeverHoldPrograms of the configuration key%v does not "
         "name it"},
        // With a folder and in other letters: only the file name counts, without case.
        {"in the hold list",
         {{L"other.exe", L"C:\\Program Files\\Capture\\CAPTURE.EXE"}, {}},
         {},
         true,
         "HoldPrograms of the configuration key%v names it"},
        {"not in the hold list",
         {{L"other.exe"}, {}},
         {},
         false,
         "HoldPrograms of the configuration key%v does not name it"},
        {"in the never list",
         {},
         {{}, {L"capture.exe"}},
         false,
         "NeverHoldPrograms of the policy key names it"},
        {"in both lists",
         {{L"Capture.exe"}, {}},
         {{L"capture.exe"}, {}},
         false,
         "NeverHoldPrograms of the configuration key%v names it"},
        {"a policy hold list naming it over the key's",
         {{L"other.exe"}, {L"capture.exe"}},
         {},
         true,
         "HoldPrograms of the policy key names it"},
        {"a policy hold list leaving it out over the key's",
         {{L"capture.exe"}, {L"other.exe"}},
         {},
         false,
         "HoldPrograms of the policy key does not name it"},
    };
    const std::string key = kKeyText;
    const std::string view = key.substr(key.find(" ("));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveLists();
        WriteList(L"HoldPrograms", c.hold);
        WriteList(L"NeverHoldPrograms", c.never);
        const bool keyThere = ConfigurationKeyThere();
        std::string rule = c.rule;
        if (const auto at = rule.find("%v"); at != std::string::npos)
            rule.replace(at, 2, view);

        const ProgramResult result = RunProgram(
            copy.Path(L"Capture.exe"), {L"--module", BinPath(L"ksidle.ax"), L"--seconds", L"1"});
        EXPECT_EQ(result.exitCode, kRestored) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        const std::string said =
            c.holds ? "this program (Capture.exe) holds: " + rule + "\n"
                    : "this program (Capture.exe) does not hold: " + rule +
                          "; the module in it holds nothing, writes nothing and makes no "
                          "power-policy call\n";
        EXPECT_TRUE(Contains(result.out, said)) << said << "\n" << result.out;
        EXPECT_EQ(Contains(result.out, "Balanced: AC demote threshold 40 -> 99\n"), c.holds)
            << result.out;
        EXPECT_TRUE(Contains(result.out, "\nverdict: restored\n")) << result.out;
        EXPECT_EQ(Simpower({L"dump"}).out, before);
        if (!c.holds) {
            EXPECT_EQ(ConfigurationKeyThere(), keyThere)
                << "created by a program that does not hold";
        }
    }
}

// --config shows both lists, where each comes from and what in them is not used (exit 10), and
// with --program whether a program would hold, by which rule.
TEST_F(HoldPrograms, ConfigShowsTheListsAndWhetherAProgramWouldHold) {
    WriteList(L"HoldPrograms", {{L"obs64.exe"}, {L"C:\\Tools\\Capture.exe", L"obs64.exe"}});
    WriteList(L"NeverHoldPrograms", {{L"Teams.exe"}, {}});
    WriteValue(HKEY_LOCAL_MACHINE, configuration.path() + L"\\NeverHoldPrograms", L"2", REG_DWORD,
               "\x05\0\0\0", 4);
    const std::string key = kKeyText;
    const std::string view = key.substr(key.find(" ("));
    const std::string lists =
        "\nprograms that hold (HoldPrograms): from the policy key, over the configuration key's "
        "list\n"
        "  C:\\Tools\\Capture.exe: the folder is ignored, Capture.exe counts\n"
        "  obs64.exe\n"
        "programs that never hold (NeverHoldPrograms): from the configuration key" +
        view + "\n  Teams.exe\n\n";
    const std::string notUsed = "\n2 in HKLM\\Software\\Ambrel\\IDLE_Monitor\\NeverHoldPrograms" +
                                view +
                                " is a REG_DWORD of 4 bytes, not a REG_SZ: it names no program, "
                                "and the module ignores it\n\nNOT every stored value is used: "
                                "see above\n";

    const std::pair<const wchar_t*, std::string> programs[] = {
        {L"capture.exe", "capture.exe would hold: HoldPrograms of the policy key names it"},
        {L"D:\\Apps\\teams.exe", "teams.exe would not hold: NeverHoldPrograms of the "
                                 "configuration key" +
                                     view +
                                     " names it (only the file name of D:\\Apps\\teams.exe "
                                     "counts)"},
    };
    for (const auto& [program, line] : programs) {
        const ProgramResult result = Hold({L"--config", L"--program", program});
        EXPECT_EQ(result.exitCode, kValueNotUsed) << result.out << result.err;
        EXPECT_TRUE(Contains(result.out, lists + line + "\n")) << result.out;
        EXPECT_TRUE(Contains(result.out, notUsed)) << result.out;
    }
}

} // namespace
} // namespace ksidle::simmachine
