// ksidle-hold's command line, the reader that the tools share, and ksidle-hold's verdict on what
// one hold did to a scheme.
#include "configuration_check.h"
#include "configuration_text.h"
#include "hold_options.h"
#include "hold_session.h"
#include "program_lists_view.h"

#include "idle_setting_table.h"
#include "option_parser.h"
#include "program_lists.h"
#include "program_support.h"
#include "seams.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ksidle::hold {
namespace {

struct GoodCase {
    std::vector<std::wstring> args;
    std::wstring module;
    std::optional<unsigned> seconds;
    unsigned interval;
    bool help;
    Command command = Command::Hold;
    std::wstring program = {};
};

class ParseGoodArguments : public testing::TestWithParam<GoodCase> {};

TEST_P(ParseGoodArguments, FillTheOptions) {
    const GoodCase& c = GetParam();
    const ParsedArguments parsed = ParseArguments(c.args);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.modulePath, c.module);
    EXPECT_EQ(parsed.options.seconds, c.seconds);
    EXPECT_EQ(parsed.options.intervalMs, c.interval);
    EXPECT_EQ(parsed.options.help, c.help);
    EXPECT_EQ(parsed.options.command, c.command);
    EXPECT_EQ(parsed.options.program, c.program);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseGoodArguments,
    testing::Values(
        GoodCase{{}, L"", std::nullopt, 200, false},
        GoodCase{{L"--help"}, L"", std::nullopt, 200, true},
        GoodCase{{L"--status"}, L"", std::nullopt, 200, false, Command::Status},
        GoodCase{{L"--recover"}, L"", std::nullopt, 200, false, Command::Recover},
        GoodCase{{L"--program", L"obs64.exe", L"--config"},
                 L"",
                 std::nullopt,
                 200,
                 false,
                 Command::Config,
                 L"obs64.exe"},
        GoodCase{{L"/?"}, L"", std::nullopt, 200, true},
        GoodCase{{L"--module", L"C:\\a b\\ksidle.ax", L"--seconds", L"3", L"--interval", L"50"},
                 L"C:\\a b\\ksidle.ax",
                 3u,
                 50,
                 false},
        GoodCase{{L"--seconds", L"1", L"--interval", L"20"}, L"", 1u, 20, false},
        GoodCase{{L"--seconds", L"604800", L"--interval", L"60000"}, L"", 604800u, 60000, false},
        GoodCase{{L"--help", L"-h"}, L"", std::nullopt, 200, true}));

struct BadCase {
    std::vector<std::wstring> args;
    const char* error; // part of the message
};

class ParseBadArguments : public testing::TestWithParam<BadCase> {};

TEST_P(ParseBadArguments, SayWhatIsWrong) {
    const ParsedArguments parsed = ParseArguments(GetParam().args);
    EXPECT_NE(parsed.error.find(GetParam().error), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBadArguments,
    testing::Values(
        BadCase{{L"--module"}, "--module needs a path"},
        BadCase{{L"--module", L""}, "--module needs a path"},
        BadCase{{L"--seconds"}, "--seconds needs"},
        BadCase{{L"--seconds", L"0"}, "--seconds needs"},
        BadCase{{L"--seconds", L"604801"}, "--seconds needs"},
        BadCase{{L"--seconds", L"-3"}, "--seconds needs"},
        BadCase{{L"--seconds", L"99999999999"}, "--seconds needs"},
        // 2^32 + 600000: must not wrap to 600000
        BadCase{{L"--seconds", L"4295567296"}, "--seconds needs"},
        BadCase{{L"--interval", L"19"}, "--interval needs"},
        BadCase{{L"--interval", L"60001"}, "--interval needs"},
        BadCase{{L"--verbose"}, "unknown argument: --verbose"},
        BadCase{{L"--seconds", L"3", L"3"}, "unknown argument: 3"},
        BadCase{{L"--status", L"--seconds", L"3"}, "--status takes no other arguments"},
        BadCase{{L"--seconds", L"3", L"--recover"}, "--recover takes no other arguments"},
        BadCase{{L"--config", L"--seconds", L"3"},
                "--config takes no other arguments but --program NAME"},
        BadCase{{L"--program", L"obs64.exe"}, "--program goes with --config"},
        BadCase{{L"--config", L"--program"}, "--program needs a program's file name"},
        BadCase{{L"--config", L"--program", L"--status"},
                "--program needs a program's file name, not the option --status"},
        BadCase{{L"--run-after"}, "--run-after needs"},
        BadCase{{L"--stop-after", L"604801"}, "--stop-after needs"},
        // A graph that waits for its Run cannot stop.
        BadCase{{L"--run-after", L"2", L"--stop-after", L"1"}, "must take turns"},
        BadCase{{L"--run-after", L"2", L"--stop-after", L"2"}, "must take turns"},
        BadCase{{L"--run-after", L"1", L"--run-after", L"3"}, "must take turns"},
        // Mistakes that would pass unseen: the last one winning, an option taken
        // for a path, a Run or Stop the release comes before.
        BadCase{{L"--seconds", L"3", L"--seconds", L"1"}, "--seconds is given twice"},
        BadCase{{L"--interval", L"50", L"--seconds", L"2", L"--interval", L"60"},
                "--interval is given twice"},
        BadCase{{L"--module", L"a.ax", L"--module", L"b.ax"}, "--module is given twice"},
        BadCase{{L"--module", L"--seconds", L"1"},
                "--module needs a path, not the option --seconds"},
        BadCase{{L"--seconds", L"3", L"--run-after", L"3"},
                "--run-after 3 is not before the release at --seconds 3"},
        BadCase{{L"--run-after", L"1", L"--stop-after", L"9", L"--seconds", L"5"},
                "--stop-after 9 is not before the release at --seconds 5"}));

// The graph's Runs and Stops, in turns whatever their order on the command line.
TEST(ParseGraphTimes, RunsAndStopsInTurnsAreTaken) {
    const ParsedArguments parsed = ParseArguments(
        {L"--run-after", L"4", L"--stop-after", L"3", L"--run-after", L"1", L"--stop-after", L"6"});
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.options.RunsAtCreation());
    EXPECT_EQ(parsed.options.runAfter, (std::vector<unsigned>{4, 1}));
    EXPECT_EQ(parsed.options.stopAfter, (std::vector<unsigned>{3, 6}));
    const ParsedArguments stopOnly = ParseArguments({L"--stop-after", L"2"});
    ASSERT_EQ(stopOnly.error, "");
    EXPECT_TRUE(stopOnly.options.RunsAtCreation());
    const ParsedArguments beforeRelease =
        ParseArguments({L"--seconds", L"3", L"--run-after", L"1", L"--stop-after", L"2"});
    EXPECT_EQ(beforeRelease.error, "");
}

struct TableWord {
    const wchar_t* word;
    int id;
};

constexpr TableWord kTableWords[] = {{L"--seconds", 1}, {L"set", 2}};

// A word, then a number from 1 to 10 after it.
struct ReaderCase {
    std::vector<std::wstring> args;
    tools::WordCase wordCase;
    int id; // 0: none of the table
    std::optional<DWORD> number;
};

class ReadArguments : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReadArguments, FindTheWordByItsCaseRuleAndTakeItsValueEvenWhenItIsBad) {
    const ReaderCase& c = GetParam();
    tools::ArgumentReader reader(c.args);
    const TableWord* word = tools::FindWord(kTableWords, reader.Take(), c.wordCase);
    EXPECT_EQ(word == nullptr ? 0 : word->id, c.id);
    EXPECT_EQ(reader.TakeNumber(1, 10), c.number);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.TakeValue(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadArguments,
    testing::Values(ReaderCase{{L"--seconds", L"10"}, tools::WordCase::Exact, 1, 10},
                    ReaderCase{{L"SET", L"1"}, tools::WordCase::Ignored, 2, 1},
                    ReaderCase{{L"SET", L"1"}, tools::WordCase::Exact, 0, 1},
                    ReaderCase{{L"--seconds"}, tools::WordCase::Exact, 1, std::nullopt},
                    ReaderCase{{L"--seconds", L"11"}, tools::WordCase::Exact, 1, std::nullopt},
                    ReaderCase{{L"--seconds", L"0x5"}, tools::WordCase::Exact, 1, std::nullopt},
                    ReaderCase{{L"--second", L"5"}, tools::WordCase::Ignored, 0, 5}));

// Field order: time check, demote, promote, disable, scaling.
ProcessorIdleSettings Settings(DWORD timeCheck, DWORD demote, DWORD promote, DWORD disable,
                               DWORD scaling) {
    ProcessorIdleSettings s;
    s.idleTimeCheck = timeCheck;
    s.demoteThreshold = demote;
    s.promoteThreshold = promote;
    s.idleDisable = disable;
    s.idleThresholdScaling = scaling;
    return s;
}

SchemeValues Both(const ProcessorIdleSettings& s) {
    return SchemeValues{s, s};
}

const SchemeValues kOwn = {Settings(50000, 40, 60, 0, 1), Settings(50000, 30, 50, 0, 1)};
const SchemeValues kConfigured = Both(ConfiguredDefaults());

SchemeHistory HistoryOf(const SchemeValues& before) {
    SchemeHistory h;
    h.before = before;
    h.beforeKnown = true;
    return h;
}

const ValueVerdict& VerdictOf(const std::vector<ValueVerdict>& verdicts, const char* label) {
    for (const ValueVerdict& v : verdicts) {
        if (v.label == label)
            return v;
    }
    throw std::runtime_error(std::string("no verdict for ") + label);
}

TEST(HoldVerdict, EveryValueBackIsRestoredAndTheTableShowsAllThreeStages) {
    SchemeHistory h = HistoryOf(kOwn);
    Observe(h, kConfigured, kConfigured);
    h.after = kOwn;
    const auto verdicts = Judge(h);
    ASSERT_EQ(verdicts.size(), kSchemeValueCount);
    std::set<std::string> labels;
    for (const ValueVerdict& v : verdicts) {
        EXPECT_EQ(v.verdict, Verdict::Restored) << v.label;
        EXPECT_TRUE(labels.insert(v.label).second) << v.label << " judged twice";
    }
    const ValueVerdict& demote = VerdictOf(verdicts, "DC demote threshold");
    EXPECT_EQ(demote.before, 30u);
    EXPECT_EQ(demote.during, 99u);
    EXPECT_EQ(demote.after, 30u);
    // Setting by setting, AC before DC, in the order the module restores them.
    EXPECT_EQ(verdicts[0].label, "AC idle time check");
    EXPECT_EQ(verdicts[1].label, "DC idle time check");
    EXPECT_EQ(verdicts[2].label, "AC demote threshold");
}

TEST(HoldVerdict, ConfiguredValuesLeftBehindAreNotRestored) {
    SchemeHistory h = HistoryOf(kOwn);
    Observe(h, kConfigured, kConfigured);
    h.after = kOwn;
    h.after.ac.idleDisable = 1; // the configured value stayed
    const auto verdicts = Judge(h);
    EXPECT_EQ(VerdictOf(verdicts, "AC idle disable").verdict, Verdict::NotRestored);
    EXPECT_EQ(VerdictOf(verdicts, "DC idle disable").verdict, Verdict::Restored);
}

TEST(HoldVerdict, AnEditSeenDuringTheHoldIsKeptAndTheLastEditCounts) {
    SchemeHistory h = HistoryOf(kOwn);
    SchemeValues edited = kConfigured;
    Observe(h, edited, kConfigured);
    edited.ac.demoteThreshold = 70;
    Observe(h, edited, kConfigured);
    edited.ac.demoteThreshold = 77;
    Observe(h, edited, kConfigured);
    Observe(h, kConfigured, kConfigured); // the module holds its value again
    h.after = kOwn;
    h.after.ac.demoteThreshold = 77;
    const auto verdicts = Judge(h);
    EXPECT_EQ(VerdictOf(verdicts, "AC demote threshold").verdict, Verdict::KeptEdit);
    EXPECT_EQ(VerdictOf(verdicts, "DC demote threshold").verdict, Verdict::Restored);
    const std::size_t acDemote = VerdictIndexOf(kDemoteThreshold, PowerSource::Ac);
    ASSERT_TRUE(h.edits[acDemote].has_value());
    EXPECT_EQ(*h.edits[acDemote], 77u);
}

// An edit seen during the hold that the end wrote over with the scheme's old value is undone,
// whichever power source it was of; the edit is named with it.
TEST(HoldVerdict, AnEditWrittenOverWithTheOldValueIsUndone) {
    SchemeHistory h = HistoryOf(kOwn);
    SchemeValues edited = kConfigured;
    edited.dc.demoteThreshold = 77;
    edited.ac.promoteThreshold = 33;
    Observe(h, edited, kConfigured);
    h.after = kOwn;
    h.after.ac.promoteThreshold = 33;
    const auto verdicts = Judge(h);
    const ValueVerdict& undone = VerdictOf(verdicts, "DC demote threshold");
    EXPECT_EQ(undone.verdict, Verdict::Undone);
    ASSERT_TRUE(undone.edit.has_value());
    EXPECT_EQ(*undone.edit, 77u);
    EXPECT_EQ(VerdictOf(verdicts, "AC promote threshold").verdict, Verdict::KeptEdit);
    EXPECT_EQ(VerdictOf(verdicts, "AC demote threshold").verdict, Verdict::Restored);
}

// An edit set back to the scheme's own value during the hold was not undone by the hold.
TEST(HoldVerdict, AnEditSetBackDuringTheHoldIsNoUndoneEdit) {
    SchemeHistory h = HistoryOf(kOwn);
    SchemeValues edited = kConfigured;
    edited.dc.demoteThreshold = 77;
    Observe(h, edited, kConfigured);
    edited.dc.demoteThreshold = kOwn.dc.demoteThreshold;
    Observe(h, edited, kConfigured);
    h.after = kOwn;
    EXPECT_EQ(VerdictOf(Judge(h), "DC demote threshold").verdict, Verdict::Restored);
}

// Joining holders already there, the module writes what they write: those values are no edits,
// and their going back is no undone edit.
TEST(HoldVerdict, WhatTheHoldersJoinedWriteIsNoEdit) {
    SchemeHistory h = HistoryOf(kOwn);
    SchemeValues theirs = kConfigured;
    theirs.ac.demoteThreshold = 91;
    h.writtenByOthers.push_back(theirs);
    Observe(h, theirs, kConfigured);
    h.after = kOwn;
    EXPECT_FALSE(h.edits[VerdictIndexOf(kDemoteThreshold, PowerSource::Ac)].has_value());
    EXPECT_EQ(VerdictOf(Judge(h), "AC demote threshold").verdict, Verdict::Restored);
}

// A value that nobody was seen setting is not excused: restoring a scheme with another
// scheme's values must read as NOT restored.
TEST(HoldVerdict, AChangeNobodyWasSeenMakingIsNotRestored) {
    SchemeHistory h = HistoryOf(kOwn);
    Observe(h, kConfigured, kConfigured);
    h.after = kOwn;
    h.after.dc.idleTimeCheck = 12345;
    EXPECT_EQ(VerdictOf(Judge(h), "DC idle time check").verdict, Verdict::NotRestored);
}

// Edits of a scheme that is not held are noted too, without making it count as active.
TEST(HoldVerdict, AnEditOfAnInactiveSchemeIsKept) {
    SchemeHistory h = HistoryOf(kOwn);
    SchemeValues edited = kOwn;
    edited.dc.idleTimeCheck = 12345;
    NoteEdits(h, edited, kConfigured);
    h.after = edited;
    EXPECT_EQ(VerdictOf(Judge(h), "DC idle time check").verdict, Verdict::KeptEdit);
    EXPECT_FALSE(h.wasActive);
}

// Values another live holder still writes are its to give back; anything else left behind is
// still not restored.
TEST(HoldVerdict, ValuesAnotherHolderStillHoldsAreStillHeld) {
    SchemeHistory h = HistoryOf(kOwn);
    Observe(h, kConfigured, kConfigured);
    h.heldByOther = kConfigured;
    h.after = kConfigured;
    h.after.dc.idleTimeCheck = 12345;
    const auto verdicts = Judge(h);
    EXPECT_EQ(VerdictOf(verdicts, "AC demote threshold").verdict, Verdict::StillHeld);
    EXPECT_EQ(VerdictOf(verdicts, "AC idle time check").verdict, Verdict::Restored);
    EXPECT_EQ(VerdictOf(verdicts, "DC idle time check").verdict, Verdict::NotRestored);
}

// A hold that ended before the release (one that holds only while the graph runs) gave the
// values back: the table still shows what it held; one that never held shows the own values.
TEST(HoldVerdict, WhatWasHeldStaysTheValueDuringTheHoldOnceItCameBack) {
    SchemeHistory h = HistoryOf(kOwn);
    Observe(h, kOwn, kConfigured); // before the graph runs
    Observe(h, kConfigured, kConfigured);
    Observe(h, kOwn, kConfigured); // given back at the end of the release delay
    h.after = kOwn;
    const ValueVerdict& demote = VerdictOf(Judge(h), "AC demote threshold");
    EXPECT_EQ(demote.during, 99u);
    EXPECT_EQ(demote.verdict, Verdict::Restored);

    SchemeHistory never = HistoryOf(kOwn);
    Observe(never, kOwn, kConfigured);
    never.after = kOwn;
    EXPECT_EQ(VerdictOf(Judge(never), "AC demote threshold").during, 40u);
}

// In a hold that never held, a value still at what a holder that is gone wrote is that holder's,
// left for a recovery; anything else that did not come back is still not restored.
TEST(HoldVerdict, WhatAGoneHolderLeftHeldIsNotTheOwnOfAHoldThatNeverHeld) {
    SchemeHistory h = HistoryOf(kOwn);
    Observe(h, kConfigured, kConfigured);
    h.leftByGone.push_back(kConfigured);
    h.after = kConfigured;
    h.after.dc.idleTimeCheck = 12345;
    const auto verdicts = Judge(h);
    EXPECT_EQ(VerdictOf(verdicts, "AC demote threshold").verdict, Verdict::LeftByGone);
    EXPECT_EQ(VerdictOf(verdicts, "AC idle time check").verdict, Verdict::Restored);
    EXPECT_EQ(VerdictOf(verdicts, "DC idle time check").verdict, Verdict::NotRestored);
}

TEST(HoldVerdict, OwnAndConfiguredValuesAreNotTakenForEdits) {
    SchemeHistory h = HistoryOf(kOwn);
    SchemeValues mixed = kConfigured; // halfway through the module's writes
    mixed.ac.promoteThreshold = kOwn.ac.promoteThreshold;
    Observe(h, mixed, kConfigured);
    Observe(h, kConfigured, kConfigured);
    for (const auto& edit : h.edits)
        EXPECT_FALSE(edit.has_value());
    EXPECT_TRUE(h.wasActive);
}

// A key, or one value of it, that exists but may not be read. Wine grants every access whatever
// a key's security says, so the refusal comes through the seam; what ksidle-hold says of it is
// what a user sees before the hold.
template <const wchar_t* refused>
LSTATUS WINAPI RefuseOpenOf(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    if (std::wstring(path) == refused)
        return ERROR_ACCESS_DENIED;
    return RegOpenKeyExW(root, path, options, access, key);
}
constexpr auto RefuseOpen = &RefuseOpenOf<kConfigurationKey>;
constexpr auto RefusePolicyOpen = &RefuseOpenOf<kPolicyKey>;

LSTATUS WINAPI RefuseDemoteThreshold(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size) {
    if (std::wstring(name) == L"m_acDemoteThreshold")
        return ERROR_ACCESS_DENIED;
    return RegQueryValueExW(key, name, reserved, type, data, size);
}

// Refuses the subkeys NeverHoldPrograms: the policy key's alone, or both.
template <bool policyOnly>
LSTATUS WINAPI RefuseNeverLists(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
    const std::wstring opened(path);
    for (const wchar_t* parent : {kPolicyKey, kConfigurationKey}) {
        if (opened == parent + std::wstring(L"\\NeverHoldPrograms"))
            return ERROR_ACCESS_DENIED;
        if (policyOnly)
            break;
    }
    return RegOpenKeyExW(root, path, options, access, key);
}

class ConfigurationSaid : public testing::Test {
protected:
    void SetUp() override {
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        const DWORD eighty = 80;
        ASSERT_EQ(RegSetValueExW(key.get(), L"m_acDemoteThreshold", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&eighty), sizeof eighty),
                  ERROR_SUCCESS);
    }
    void TearDown() override { ResetSeams(); }

    static std::string Key() { return "HKLM\\Software\\Ambrel\\IDLE_Monitor" + RegistryViewText(); }
    static std::string PolicyKey() {
        return "HKLM\\Software\\Policies\\Ambrel\\IDLE_Monitor" + PolicyViewText();
    }

    tools::PredefinedKeyOverride m_hklm{HKEY_LOCAL_MACHINE,
                                        L"Software\\ksidle-tests\\hold-configuration-" +
                                            std::to_wstring(GetCurrentProcessId())};
};

TEST_F(ConfigurationSaid, AKeyThatMayNotBeReadIsSaidWithTheSystemsTextAndDefaultsHeld) {
    Seams().regOpenKeyEx = RefuseOpen;
    const ConfigurationReading reading = ReadConfiguration();
    EXPECT_EQ(reading.ac, ConfiguredDefaults());
    EXPECT_EQ(reading.dc, ConfiguredDefaults());
    EXPECT_EQ(ConfigurationWarnings(reading, OtherValueNames()),
              std::vector<std::string>{Key() + " cannot be read, error 5 (Access denied): the "
                                               "module holds the defaults and leaves the key as "
                                               "it is"});
}

TEST_F(ConfigurationSaid, AValueThatMayNotBeReadIsSaidWithTheSystemsTextAndItsDefaultHeld) {
    Seams().regQueryValueEx = &RefuseDemoteThreshold;
    const ConfigurationReading reading = ReadConfiguration();
    EXPECT_EQ(reading.ac.demoteThreshold, 99u);
    EXPECT_EQ(ConfigurationWarnings(reading, OtherValueNames()),
              std::vector<std::string>{"m_acDemoteThreshold in " + Key() +
                                       " cannot be read, error 5 (Access denied): the module "
                                       "holds its default 99"});
}

// The values that choose when the module holds: out of range, of another kind, or in range and
// said nothing of; neither is taken for a misspelt setting.
TEST_F(ConfigurationSaid, HoldModeValuesOutOfRangeAreSaidWithTheDefaultTaken) {
    UniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_SET_VALUE, key.put()),
              ERROR_SUCCESS);
    const auto set = [&](const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    };
    const DWORD two = 2;
    const DWORD tooLong = 700000;
    set(L"m_holdWhileRunning", REG_DWORD, &two, sizeof two);
    set(L"m_releaseDelayMs", REG_DWORD, &tooLong, sizeof tooLong);
    EXPECT_EQ(ConfigurationWarnings(ReadConfiguration(), OtherValueNames()),
              (std::vector<std::string>{
                  "m_holdWhileRunning in " + Key() +
                      " is 2, outside its range 0 or 1: the module takes its default 0",
                  "m_releaseDelayMs in " + Key() +
                      " is 700000, outside its range 0 to 600000: the module takes its default "
                      "5000"}));

    const DWORD one = 1;
    const DWORD delay = 600000;
    set(L"m_holdWhileRunning", REG_DWORD, &one, sizeof one);
    set(L"m_releaseDelayMs", REG_DWORD, &delay, sizeof delay);
    EXPECT_TRUE(ConfigurationWarnings(ReadConfiguration(), OtherValueNames()).empty());

    set(L"m_releaseDelayMs", REG_SZ, L"5", 4);
    EXPECT_EQ(ConfigurationWarnings(ReadConfiguration(), OtherValueNames()),
              std::vector<std::string>{"m_releaseDelayMs in " + Key() +
                                       " is a REG_SZ of 4 bytes, not a REG_DWORD of 4 bytes: the "
                                       "module holds its default 5000"});
}

// What the policy key has is said with the policy key's name and view, and with what the module
// holds instead; a policy number out of its range is held like one of the configuration key.
TEST_F(ConfigurationSaid, PolicyFindingsAreSaidWithWhatIsHeldInstead) {
    UniqueRegKey policy;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, policy.put(), nullptr),
              ERROR_SUCCESS);
    const auto set = [&](const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(policy.get(), name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    };
    const DWORD outOfRange = 150;
    set(L"m_dcDemoteThreshold", REG_DWORD, &outOfRange, sizeof outOfRange);
    const DWORD ok = 0;
    set(L"m_acIdleDisable", REG_DWORD, &ok, sizeof ok);
    EXPECT_EQ(
        ConfigurationWarnings(ReadConfiguration(), OtherValueNames(), OtherPolicyValueNames()),
        std::vector<std::string>{"m_dcDemoteThreshold in " + PolicyKey() +
                                 " is 150, outside its range 0 to 100: the module writes it "
                                 "as configured, and the system may refuse it or misbehave"});
    EXPECT_TRUE(ReportConfiguration(ReadConfiguration(), {}, {}).allUsed)
        << "held as it stands, so used";

    set(L"m_acDemoteThreshold", REG_SZ, L"90", 6);
    const DWORD tooLong = 700000;
    set(L"m_releaseDelayMs", REG_DWORD, &tooLong, sizeof tooLong);
    set(L"m_acDemoteTreshold", REG_DWORD, &ok, sizeof ok);
    const ConfigurationReading reading = ReadConfiguration();
    EXPECT_EQ(reading.ac.demoteThreshold, 80u);
    EXPECT_EQ(reading.ac.idleDisable, 0u);
    EXPECT_EQ(ConfigurationWarnings(reading, OtherValueNames(), OtherPolicyValueNames()),
              (std::vector<std::string>{
                  "m_acDemoteThreshold in " + PolicyKey() +
                      " is a REG_SZ of 6 bytes, not a REG_DWORD of 4 bytes: the module holds the "
                      "configuration key's 80",
                  "m_releaseDelayMs in " + PolicyKey() +
                      " is 700000, outside its range 0 to 600000: the module takes its default "
                      "5000",
                  "m_acDemoteTreshold in " + PolicyKey() +
                      " is no setting of the module, which ignores it (did you mean "
                      "m_acDemoteThreshold?)",
                  "m_dcDemoteThreshold in " + PolicyKey() +
                      " is 150, outside its range 0 to 100: the module writes it as configured, "
                      "and the system may refuse it or misbehave"}));
    EXPECT_FALSE(ReportConfiguration(reading, OtherValueNames(), OtherPolicyValueNames()).allUsed);

    // A policy key that may not be read leaves the configuration key's values.
    Seams().regOpenKeyEx = RefusePolicyOpen;
    const ConfigurationReading refused = ReadConfiguration();
    EXPECT_EQ(refused.ac.demoteThreshold, 80u);
    EXPECT_EQ(refused.ac.idleDisable, 1u);
    EXPECT_EQ(ConfigurationWarnings(refused, OtherValueNames(), OtherPolicyValueNames()),
              std::vector<std::string>{PolicyKey() +
                                       " cannot be read, error 5 (Access denied): the module "
                                       "holds what the configuration key says, as if there were "
                                       "no policy"});
    EXPECT_FALSE(ReportConfiguration(refused, {}, {}).allUsed);
}

// A configuration key's value that is no number, under a policy number: the policy's is held,
// and the warning says so rather than naming a default that is not held.
TEST_F(ConfigurationSaid, AKeysValueOfAnotherKindUnderAPolicyNumberSaysThePolicysIsHeld) {
    UniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, KEY_SET_VALUE, key.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), L"m_dcIdleDisable", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(L"1"), 4),
              ERROR_SUCCESS);
    UniqueRegKey policy;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, policy.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD zero = 0;
    ASSERT_EQ(RegSetValueExW(policy.get(), L"m_dcIdleDisable", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&zero), sizeof zero),
              ERROR_SUCCESS);
    const ConfigurationReading reading = ReadConfiguration();
    EXPECT_EQ(reading.dc.idleDisable, 0u);
    EXPECT_EQ(ConfigurationWarnings(reading, OtherValueNames(), OtherPolicyValueNames()),
              std::vector<std::string>{"m_dcIdleDisable in " + Key() +
                                       " is a REG_SZ of 4 bytes, not a REG_DWORD of 4 bytes: the "
                                       "module holds the policy's 0"});
}

// A program list's subkey that may not be read counts as no list, and is said: the policy's
// leaves the configuration key's list in force.
TEST_F(ConfigurationSaid, AProgramListThatMayNotBeReadCountsAsNoneAndIsSaid) {
    const wchar_t x[] = L"x.exe";
    const wchar_t y[] = L"y.exe";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE,
                              (std::wstring(kConfigurationKey) + L"\\NeverHoldPrograms").c_str(),
                              L"1", REG_SZ, y, sizeof y),
              ERROR_SUCCESS);
    UniqueRegKey policy;
    ASSERT_EQ(RegCreateKeyExW(
                  HKEY_LOCAL_MACHINE, (std::wstring(kPolicyKey) + L"\\NeverHoldPrograms").c_str(),
                  0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, policy.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(policy.get(), L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(x), sizeof x),
        ERROR_SUCCESS);
    const std::string policyList =
        "HKLM\\Software\\Policies\\Ambrel\\IDLE_Monitor\\NeverHoldPrograms" + PolicyViewText() +
        " cannot be read, error 5 (Access denied): the module takes the "
        "configuration key's list, as if the policy had none";

    Seams().regOpenKeyEx = &RefuseNeverLists<true>;
    ProgramLists lists = ReadProgramLists();
    EXPECT_FALSE(DecideProgram(lists, L"y.exe").holds);
    EXPECT_TRUE(DecideProgram(lists, L"x.exe").holds);
    EXPECT_EQ(ProgramListWarnings(lists), std::vector<std::string>{policyList});

    Seams().regOpenKeyEx = &RefuseNeverLists<false>;
    lists = ReadProgramLists();
    EXPECT_TRUE(DecideProgram(lists, L"y.exe").holds);
    EXPECT_EQ(ProgramListWarnings(lists),
              (std::vector<std::string>{
                  "HKLM\\Software\\Ambrel\\IDLE_Monitor\\NeverHoldPrograms" + RegistryViewText() +
                      " cannot be read, error 5 (Access denied): the module takes it for a list "
                      "with no entry",
                  policyList}));
    EXPECT_FALSE(ReportConfiguration(ReadConfiguration(), {}, {}, lists, {}).allUsed);
}

} // namespace
} // namespace ksidle::hold
