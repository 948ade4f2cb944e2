// Records of other versions of the module, laid out by hand as those versions write them. An
// older version's (version 2) is read, joined and given back like this version's own. One that
// only a later version reads (one that names a setting this version does not know, or a later
// format) is that version's: whatever meets it leaves it exactly as it is and writes nothing into
// its scheme, and the tools say so.
#include "journal_fixture.h"

#include "holder_identity.h"
#include "record_bytes.h"
#include "standard_schemes.h"

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;
using sim::kPowerSaverScheme;
using test::kHeldByHand;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);
const SchemeValues kOwnPowerSaver = ValuesOf(sim::kStandardSchemes[2]);

constexpr DWORD kComplete = 0;
constexpr DWORD kNotComplete = 1;
constexpr DWORD kRecoveryDue = 9;
constexpr DWORD kNoProgram = ~0u;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

enum class Kind { Version2, Version3WithALaterSetting, Version4 };

// What a holder of the kind wrote into a scheme of the values own: kHeldByHand into the values it
// knows (a holder of version 2 knows the ten of version 2's settings only).
SchemeValues WrittenBy(Kind kind, const SchemeValues& own) {
    if (kind != Kind::Version2)
        return kHeldByHand;
    SchemeValues written = own;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if ((test::Version2Values() & (1u << i)) != 0)
            ValueAt(written, i) = ValueAt(kHeldByHand, i);
    return written;
}

// A record of a holder that is gone (this test's process id, another creation time), which
// wrote WrittenBy(kind, own) into the scheme and recorded own as the scheme's values.
std::vector<BYTE> RecordOfAGoneHolder(Kind kind, const GUID& scheme, const SchemeValues& own) {
    HolderEntry gone = CurrentHolderEntry(kHeldByHand);
    gone.id.creationTime -= 1;
    switch (kind) {
    case Kind::Version2:
        return test::Version2Record(ThisMachine(), scheme, own, 0, {gone});
    case Kind::Version3WithALaterSetting: {
        std::vector<test::NamedValue> named = test::NamedValues(own);
        std::vector<DWORD> written = test::WrittenInOrder(gone.written);
        named.insert(named.begin() + 2, {test::kLaterSetting, test::kDc, 5});
        written.insert(written.begin() + 2, 6);
        return test::Version3Record(ThisMachine(), scheme, {gone}, named, {written});
    }
    case Kind::Version4:
        return test::LaterVersionRecord(4, ThisMachine(), scheme, {gone}, {0xAB, 0xCD, 0xEF});
    }
    return {};
}

enum class MetBy { AStart, ARelease, Recover, LogonRecovery, Status, TheToolsHold };

struct VersionCase {
    const char* name;
    Kind kind;
    MetBy by;
    DWORD exitCode;                // of the program that meets it; kNoProgram for a holder
    std::vector<std::string> says; // what its standard output says, among other things
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr char kLeftForANewerVersion[] = "which this version leaves as it is\n  process ";
constexpr char kOnlyItGivesBack[] =
    "only that version gives its values back: run its ksidle-hold --recover\n";
constexpr char kLaterSetting[] = "a record of a newer version of ksidle (a setting this version "
                                 "does not know, {00DDBA11-5E77-4E6E-916E-001122334455} DC)";
constexpr char kVersion4[] = "a record of a newer version of ksidle (record version 4)";
constexpr char kNewerDue[] = "verdict: a recovery by a newer version of ksidle is due";
constexpr char kNewerNotComplete[] = "verdict: NOT complete: what holders that are gone left "
                                     "under a newer version's record is left for that version";
constexpr char kLeftToIt[] = "the module leaves the scheme to that version and holds nothing there";

const VersionCase kVersionCases[] = {
    {"Version2MetByAStart", Kind::Version2, MetBy::AStart, kNoProgram, {}},
    {"Version2MetByARelease", Kind::Version2, MetBy::ARelease, kNoProgram, {}},
    {"Version2MetByRecover",
     Kind::Version2,
     MetBy::Recover,
     kComplete,
     {"AC demote threshold: 98 -> 40, given back", "verdict: complete"}},
    {"Version2MetByTheLogonRecovery", Kind::Version2, MetBy::LogonRecovery, kComplete, {}},
    {"Version2MetByStatus",
     Kind::Version2,
     MetBy::Status,
     kRecoveryDue,
     {"left held by a holder that is gone", "verdict: a recovery is due"}},
    {"LaterSettingMetByAStart", Kind::Version3WithALaterSetting, MetBy::AStart, kNoProgram, {}},
    {"LaterSettingMetByARelease", Kind::Version3WithALaterSetting, MetBy::ARelease, kNoProgram, {}},
    {"LaterSettingMetByRecover",
     Kind::Version3WithALaterSetting,
     MetBy::Recover,
     kNotComplete,
     {kLaterSetting, kLeftForANewerVersion, kOnlyItGivesBack, kNewerNotComplete}},
    {"LaterSettingMetByTheLogonRecovery",
     Kind::Version3WithALaterSetting,
     MetBy::LogonRecovery,
     kNotComplete,
     {}},
    {"LaterSettingMetByStatus",
     Kind::Version3WithALaterSetting,
     MetBy::Status,
     kRecoveryDue,
     {kLaterSetting, "(journal_tests.exe), since", ": gone\n", kOnlyItGivesBack, kNewerDue}},
    {"LaterSettingMetByTheToolsHold",
     Kind::Version3WithALaterSetting,
     MetBy::TheToolsHold,
     kComplete,
     {kLaterSetting, ", held by process", "(journal_tests.exe) (gone)", kLeftToIt,
      "verdict: restored"}},
    {"Version4MetByAStart", Kind::Version4, MetBy::AStart, kNoProgram, {}},
    {"Version4MetByARelease", Kind::Version4, MetBy::ARelease, kNoProgram, {}},
    {"Version4MetByRecover",
     Kind::Version4,
     MetBy::Recover,
     kNotComplete,
     {kVersion4, kLeftForANewerVersion, kOnlyItGivesBack, kNewerNotComplete}},
    {"Version4MetByTheLogonRecovery", Kind::Version4, MetBy::LogonRecovery, kNotComplete, {}},
    {"Version4MetByStatus",
     Kind::Version4,
     MetBy::Status,
     kRecoveryDue,
     {kVersion4, ": gone\n", kNewerDue}},
};

class RecordOfAnotherVersion : public JournalTest, public testing::WithParamInterface<VersionCase> {
protected:
    // The stored bytes of the scheme's record; none when it is not there.
    std::vector<BYTE> StoredRecord(const GUID& scheme) const {
        std::vector<BYTE> bytes(kLargestRecord);
        DWORD size = static_cast<DWORD>(bytes.size());
        if (RegGetValueW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), RecordName(scheme).c_str(),
                         RRF_RT_REG_BINARY, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
            return {};
        bytes.resize(size);
        return bytes;
    }
};

// The record's holder is gone, and its scheme holds what it wrote. A release meets a record of
// Power saver, which is not active; the others one of Balanced, the active scheme.
TEST_P(RecordOfAnotherVersion, IsGivenBackWhenItIsReadAndLeftAsItIsOtherwise) {
    const VersionCase& c = GetParam();
    const bool read = c.kind == Kind::Version2;
    const GUID& scheme = c.by == MetBy::ARelease ? kPowerSaverScheme : kBalancedScheme;
    const SchemeValues& own = c.by == MetBy::ARelease ? kOwnPowerSaver : kOwnBalanced;
    const std::vector<BYTE> record = RecordOfAGoneHolder(c.kind, scheme, own);
    const SchemeValues left = WrittenBy(c.kind, own);
    const auto plant = [&] {
        SetValues(scheme, left);
        if (IsEqualGUID(scheme, client->Active())) {
            ASSERT_TRUE(client->SetActive(scheme)); // what the holder wrote is in effect
        }
        PutJournalValue(RecordName(scheme), REG_BINARY, record);
    };

    ProgramResult result;
    if (c.by == MetBy::AStart || c.by == MetBy::ARelease) {
        if (c.by == MetBy::AStart)
            plant();
        auto holder = StartHolding(OwnArchitecture(), "holder");
        EXPECT_EQ(Values(kBalancedScheme),
                  read || c.by == MetBy::ARelease ? DefaultConfigured(kBalancedScheme) : left);
        if (c.by == MetBy::ARelease)
            plant();
        holder->Release();
        holder->End();
    } else {
        plant();
        const std::map<MetBy, std::vector<std::wstring>> commands = {
            {MetBy::Recover, {L"--recover"}},
            {MetBy::Status, {L"--status"}},
            {MetBy::TheToolsHold, {L"--seconds", L"1"}},
        };
        result = c.by == MetBy::LogonRecovery
                     ? RunProgram(BinPath(L"ksidle-recover.exe"), {})
                     : RunProgram(BinPath(L"ksidle-hold.exe"), commands.at(c.by));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        for (const std::string& said : c.says)
            EXPECT_TRUE(Contains(result.out, said)) << said << " in\n" << result.out;
    }

    MachineState expected = Before();
    if (!read || c.by == MetBy::Status)
        expected.schemes[Text(scheme)] = left;
    ExpectMachine(expected);
    if (read && c.by != MetBy::Status) {
        ExpectJournalEmpty();
    } else {
        EXPECT_EQ(StoredRecord(scheme), record) << "the record was changed";
        EXPECT_EQ(JournalValueNames(), std::vector<std::wstring>{RecordName(scheme)});
    }
}

INSTANTIATE_TEST_SUITE_P(, RecordOfAnotherVersion, testing::ValuesIn(kVersionCases), CaseName());

// During an upgrade a capture program keeps an older module, which writes version 2: one of this
// version that joins it keeps the record in version 2, so that the older one reads it on, and
// gives every value back at its end once the older one was killed.
TEST_F(JournalTest, AnOlderVersionsHolderKilledWhileAnotherHoldsIsGivenBackAtTheOthersEnd) {
    if (test::Version2Values() != kAllValues)
        GTEST_SKIP() << "this version holds values that version 2 does not: it leaves a scheme "
                        "held under a version 2 record to that record's live holders";
    auto older = Start(OwnArchitecture(), "older");
    older->Send("hold-as 2");
    older->Expect("held as 2");
    auto holder = StartHolding(OwnArchitecture(), "holder");
    const std::vector<std::wstring> names = JournalValueNames();
    ASSERT_EQ(names, std::vector<std::wstring>{RecordName(kBalancedScheme)});
    std::vector<BYTE> bytes(kLargestRecord);
    DWORD size = static_cast<DWORD>(bytes.size());
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), names[0].c_str(),
                           RRF_RT_REG_BINARY, nullptr, bytes.data(), &size),
              ERROR_SUCCESS);
    ASSERT_GE(size, 8u);
    EXPECT_EQ(bytes[4], 2) << "the record is no longer one that the older version reads";
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_TRUE(HasHolder(*record, older->Pid()));
    EXPECT_TRUE(HasHolder(*record, holder->Pid()));
    EXPECT_EQ(Values(kBalancedScheme), kHeldByHand) << "the joiner writes what the first writes";

    older->Kill();
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A holder of a later version holds Balanced: a hold of this version leaves Balanced and its
// record alone, takes over Power saver when the user switches to it, and gives that back at its
// end. Its record stays for that version, also once the later one is killed, and --status says
// whether its holder lives.
TEST_F(JournalTest, ALaterVersionsHolderKeepsItsSchemeAndTheHoldTakesTheNextOne) {
    auto later = Start(OwnArchitecture(), "later");
    later->Send("hold-as later");
    later->Expect("held as later");
    const std::vector<std::wstring> names = JournalValueNames();
    ASSERT_EQ(names, std::vector<std::wstring>{RecordName(kBalancedScheme)});
    std::vector<BYTE> planted(kLargestRecord);
    DWORD size = static_cast<DWORD>(planted.size());
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), names[0].c_str(),
                           RRF_RT_REG_BINARY, nullptr, planted.data(), &size),
              ERROR_SUCCESS);
    planted.resize(size);

    auto holder = StartHolding(OwnArchitecture(), "holder");
    Sleep(kAfterACycleMs);
    EXPECT_EQ(Values(kBalancedScheme), kHeldByHand) << "written into the later version's scheme";
    ASSERT_TRUE(client->SetActive(kPowerSaverScheme));
    ASSERT_TRUE(WaitFor([&] {
        const auto record = RecordOf(kPowerSaverScheme);
        return record && HasHolder(*record, holder->Pid());
    })) << "Power saver was not taken over";
    EXPECT_EQ(Values(kPowerSaverScheme), DefaultConfigured(kBalancedScheme));
    // Its live holder gives its values back: nothing is due, and --recover leaves it.
    const ProgramResult alive = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--status"});
    EXPECT_EQ(alive.exitCode, kComplete) << alive.out << alive.err;
    EXPECT_TRUE(Contains(alive.out, " (journal_holder.exe), since")) << alive.out;
    EXPECT_TRUE(
        Contains(alive.out, ": alive\n  its live holders give the values back when they end"))
        << alive.out;
    EXPECT_TRUE(Contains(alive.out, "verdict: held by live holders only")) << alive.out;
    const ProgramResult recover = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--recover"});
    EXPECT_EQ(recover.exitCode, kComplete) << recover.out << recover.err;
    later->Kill();
    holder->Release();
    holder->End();

    MachineState expected = Before();
    expected.active = Text(kPowerSaverScheme);
    expected.schemes[Text(kBalancedScheme)] = kHeldByHand;
    ExpectMachine(expected);
    EXPECT_EQ(JournalValueNames(), names);
    std::vector<BYTE> stored(kLargestRecord);
    size = static_cast<DWORD>(stored.size());
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), names[0].c_str(),
                           RRF_RT_REG_BINARY, nullptr, stored.data(), &size),
              ERROR_SUCCESS);
    stored.resize(size);
    EXPECT_EQ(stored, planted);
    const ProgramResult status = RunProgram(BinPath(L"ksidle-hold.exe"), {L"--status"});
    EXPECT_EQ(status.exitCode, kRecoveryDue) << status.out << status.err;
    EXPECT_TRUE(Contains(status.out, "process " + std::to_string(later->Pid()) +
                                         " (journal_holder.exe), since"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, kNewerDue)) << status.out;
}

} // namespace
} // namespace ksidle::simmachine
