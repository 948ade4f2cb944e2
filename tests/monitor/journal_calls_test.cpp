// With one holder and no record present, the journal adds nothing that reaches the power-policy
// library: a whole hold makes the same calls, in the same order and with the same arguments, as
// one whose journal cannot be used at all. And a write-back that fails is tried again later.
#include "monitor_fixture.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "record_bytes.h"

namespace ksidle::monitor_test {
namespace {

using Calls = std::vector<std::string>;

class JournalCalls : public ManagerTest {
protected:
    // Other test programs of the prefix give back all the time: a count of this program's own
    // keeps their give-backs from making a switch read the new scheme again.
    void SetUp() override {
        ManagerTest::SetUp();
        Seams().giveBackCountName = m_countName.c_str();
    }
    void TearDown() override {
        DeleteJournal();
        ManagerTest::TearDown();
    }

    static void DeleteJournal() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, kHoldsKeyPath);
    }

    // A whole hold (WholeHold); every call made.
    Calls Hold() {
        client.ClearLog();
        WholeHold([this] { recordsWhileHolding = RecordCount(); });
        Calls calls;
        for (const SimCall& call : client.Log())
            calls.push_back(sim::Describe(call));
        return calls;
    }

    static std::wstring KeyPath() {
        return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    }
    static void PutRecord(const GUID& scheme, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KeyPath().c_str(), RecordName(scheme).c_str(),
                                  REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    // The scheme's record as stored; none when it is not there.
    static std::vector<BYTE> StoredRecord(const GUID& scheme) {
        std::vector<BYTE> bytes(kLargestRecord);
        DWORD size = static_cast<DWORD>(bytes.size());
        if (RegGetValueW(HKEY_CURRENT_USER, KeyPath().c_str(), RecordName(scheme).c_str(),
                         RRF_RT_REG_BINARY, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
            return {};
        bytes.resize(size);
        return bytes;
    }

    // Records in the journal; -1 when it cannot be used.
    static int RecordCount() {
        const auto journal = JournalSession::Begin();
        return journal ? static_cast<int>(journal->ReadAll().records.size()) : -1;
    }

    int recordsWhileHolding = 0;

private:
    const std::wstring m_countName =
        L"Local\\ksidle-tests.GivenBack." + std::to_wstring(GetCurrentProcessId());
};

TEST_F(JournalCalls, OneHolderWithoutARecordMakesTheCallsOfAHoldWithoutJournal) {
    const Calls withJournal = Hold();
    EXPECT_EQ(recordsWhileHolding, 1) << "the hold kept no record";
    EXPECT_EQ(RecordCount(), 0);

    // No lasting key can be made below a volatile one: the journal cannot be used.
    DeleteJournal();
    // Its parents lasting, as a user's are: only the journal's own key is volatile.
    HKEY parent = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ambrel\\IDLE_Monitor", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    HKEY holds = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kHoldsKeyPath, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ, nullptr, &holds, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(holds);
    ASSERT_EQ(RecordCount(), -1);
    ASSERT_TRUE(client.SetActive(kSchemeA));
    ASSERT_TRUE(
        client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, kAcA[kDemoteThreshold]));
    const Calls withoutJournal = Hold();

    EXPECT_EQ(withJournal, withoutJournal);
    EXPECT_GT(withJournal.size(), 100u);
}

// The last holder's write-back fails: the record stays, and the next start gives the values
// back once the library takes writes again.
TEST_F(JournalCalls, AFailedWriteBackKeepsTheRecordForALaterRecovery) {
    Make().StartMonitor(nullptr, nullptr);
    client.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    manager->StopMonitor();
    manager.reset();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true)) << "the writes were refused";
    EXPECT_EQ(RecordCount(), 1) << "the record went with the values still held";

    client.ClearFailures();
    Make().StartMonitor(nullptr, nullptr);
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true)) << "held again";
    manager->StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
    EXPECT_EQ(SchemeValues(kSchemeA, false), Settings(kDcA));
    EXPECT_EQ(RecordCount(), 0);
}

// The library refuses writes all through the hold, or from its end on: the release writes the
// values back and activates the scheme, and the recovery that follows it in the same process
// activates it again only when it writes a value itself (one that the release could not write
// and the library takes now), so that what the scheme stores is in effect. The record goes when
// every value reads back as it should be, and stays for a later recovery when one still holds
// what the hold wrote.
struct RefusedWriteCase {
    const char* name;
    int refused;       // the entry point that refuses
    DWORD nth;         // its call that is refused, 0 for every one
    bool fromTheStart; // else from the release on
    int activations;
    int recordsLeft;
};
void PrintTo(const RefusedWriteCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedWriteBack : public JournalCalls,
                         public testing::WithParamInterface<RefusedWriteCase> {};

TEST_P(RefusedWriteBack, ActivatesTheSchemeOnceForEachGiveBack) {
    const RefusedWriteCase& c = GetParam();
    if (c.fromTheStart)
        client.Fail(c.refused, c.nth, ERROR_ACCESS_DENIED);
    Make().StartMonitor(nullptr, nullptr);
    if (!c.fromTheStart)
        client.Fail(c.refused, c.nth, ERROR_ACCESS_DENIED);
    client.ClearLog();
    manager->StopMonitor();
    manager.reset();
    EXPECT_EQ(CountCalls(client.Log(), SimFn_PowerSetActiveScheme), c.activations);
    EXPECT_EQ(RecordCount(), c.recordsLeft);
    for (const bool ac : {true, false})
        for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
            const GUID& setting = SettingId(static_cast<IdleSetting>(i));
            EXPECT_EQ(client.ValueInEffect(setting, ac), client.Value(kSchemeA, setting, ac))
                << (ac ? "AC " : "DC ") << i << " is not in effect";
        }
}

INSTANTIATE_TEST_SUITE_P(
    , RefusedWriteBack,
    testing::Values(RefusedWriteCase{"BatteryWritesRefusedThroughout", SimFn_PowerWriteDCValueIndex,
                                     0, true, 1, 0},
                    RefusedWriteCase{"MainsWritesRefusedFromTheRelease",
                                     SimFn_PowerWriteACValueIndex, 0, false, 1, 1},
                    RefusedWriteCase{"OneMainsWriteRefusedOnceAtTheRelease",
                                     SimFn_PowerWriteACValueIndex, 1, false, 2, 0}),
    [](const testing::TestParamInfo<RefusedWriteCase>& info) { return info.param.name; });

// A start that finds no active scheme holds nothing and writes no record: the journal's key,
// which its first look made, goes again with its session. The next start holds and keeps it.
TEST_F(JournalCalls, AStartThatHoldsNothingLeavesNoKey) {
    const auto keyExists = [] {
        UniqueRegKey key;
        return RegOpenKeyExW(HKEY_CURRENT_USER, kHoldsKeyPath, 0, KEY_READ, key.put()) ==
               ERROR_SUCCESS;
    };
    DeleteJournal();
    client.Fail(SimFn_PowerGetActiveScheme, 0, ERROR_GEN_FAILURE);
    Make().StartMonitor(nullptr, nullptr);
    EXPECT_FALSE(keyExists()) << "a start that holds nothing left the journal's key";
    manager->StopMonitor();
    manager.reset();
    EXPECT_FALSE(keyExists());

    client.ClearFailures();
    Make().StartMonitor(nullptr, nullptr);
    EXPECT_TRUE(keyExists());
    EXPECT_EQ(RecordCount(), 1);
    manager->StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, true), Settings(kAcA));
}

// Another holder writes the configured values over the user's edit as it leaves: the cycle that
// finds it gone takes that for its rewrite, not for an edit, and the user's value goes back.
TEST_F(JournalCalls, ARewriteOfAHolderThatLeftSinceIsNoEdit) {
    Make().StartMonitor(nullptr, nullptr);
    const HolderId other{0x7FFFFFF0, 1};
    UniqueHandle mark(CreateEventW(nullptr, TRUE, FALSE, HolderMarkName(other).c_str()));
    ASSERT_TRUE(mark);
    const auto changeHolders = [&](bool join) {
        const auto journal = JournalSession::Begin();
        ASSERT_TRUE(journal);
        std::optional<HoldRecord> record = journal->Read(kSchemeA);
        ASSERT_TRUE(record);
        if (join) {
            HolderEntry entry;
            entry.id = other;
            entry.written = ksidle::SchemeValues{kConfigured, kConfigured};
            record->holders.push_back(entry);
        } else {
            record->Remove(other);
        }
        ASSERT_TRUE(journal->Write(*record));
    };
    changeHolders(true);
    // On mains the battery's values are taken as edits and left alone.
    const GUID promote = SettingId(kPromoteThreshold);
    ASSERT_TRUE(client.SetValue(kSchemeA, promote, false, 9));
    manager->CheckForChanges();
    ASSERT_TRUE(client.SetValue(kSchemeA, promote, false, kConfigured.promoteThreshold));
    changeHolders(false);
    mark.reset();
    manager->CheckForChanges();
    manager->StopMonitor();
    EXPECT_EQ(SchemeValues(kSchemeA, false).promoteThreshold, 9u);
}

// A scheme whose record only a later version reads (here, one that names a setting this version
// does not know, of a holder that is gone) is that version's: neither the start, nor a cycle's
// switch back to it, nor the release writes anything into it, and its record stays as it is. The
// hold takes over the scheme switched to instead, and gives it back.
TEST_F(JournalCalls, ASchemeWithALaterVersionsRecordIsNeverWrittenNorItsRecordChanged) {
    HolderEntry gone = CurrentHolderEntry(ksidle::SchemeValues{kConfigured, kConfigured});
    gone.id.creationTime -= 1;
    std::vector<test::NamedValue> named =
        test::NamedValues(ksidle::SchemeValues{Settings(kAcA), Settings(kDcA)});
    std::vector<DWORD> written = test::WrittenInOrder(gone.written);
    named.push_back({{0x0DDBA11, 0x5E77, 0x4E6E, {1, 2, 3, 4, 5, 6, 7, 8}}, test::kAc, 2});
    written.push_back(1);
    const std::vector<BYTE> later =
        test::Version3Record(ThisMachine(), kSchemeA, {gone}, named, {written});
    PutRecord(kSchemeA, later);
    for (const bool ac : {true, false})
        for (std::size_t i = 0; i < kIdleSettingCount; ++i)
            ASSERT_TRUE(
                client.SetValue(kSchemeA, SettingId(static_cast<IdleSetting>(i)), ac,
                                FieldOf(Holding(kSchemeA, ac), static_cast<IdleSetting>(i))));
    client.ClearLog();

    Make().StartMonitor(nullptr, nullptr);
    manager->CheckForChanges();
    ASSERT_TRUE(client.SetActive(kSchemeB));
    manager->CheckForChanges();
    EXPECT_EQ(SchemeValues(kSchemeB, true), Holding(kSchemeB, true))
        << "the scheme switched to is held";
    ASSERT_TRUE(client.SetActive(kSchemeA));
    manager->CheckForChanges();
    manager->StopMonitor();
    manager.reset();

    for (const SimCall& call : client.Log())
        EXPECT_FALSE((call.function == SimFn_PowerWriteACValueIndex ||
                      call.function == SimFn_PowerWriteDCValueIndex) &&
                     IsEqualGUID(call.scheme, kSchemeA))
            << sim::Describe(call);
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
    EXPECT_EQ(SchemeValues(kSchemeB, true), Settings(kAcB));
    EXPECT_EQ(SchemeValues(kSchemeB, false), Settings(kDcB));
    EXPECT_EQ(StoredRecord(kSchemeA), later);
    EXPECT_EQ(RecordCount(), 0) << "a record of this version was left";
}

// A later version's holder joins and rewrites the record in a format this one cannot read: the
// release, though the last of this version, leaves the scheme and the record to that version.
TEST_F(JournalCalls, ARecordRewrittenByALaterVersionIsLeftToItAtTheRelease) {
    Make().StartMonitor(nullptr, nullptr);
    const HolderId other{0x7FFFFFF0, 1};
    UniqueHandle mark(CreateEventW(nullptr, TRUE, FALSE, HolderMarkName(other).c_str()));
    ASSERT_TRUE(mark);
    HolderEntry later;
    later.id = other;
    later.program = L"capture.exe";
    const ksidle::SchemeValues held{kConfigured, kConfigured};
    const std::vector<BYTE> rewritten = test::LaterVersionRecord(
        4, ThisMachine(), kSchemeA, {CurrentHolderEntry(held), later}, {1, 2, 3});
    PutRecord(kSchemeA, rewritten);
    client.ClearLog();
    manager->StopMonitor();
    manager.reset();
    EXPECT_EQ(LoggedMutations(), std::vector<std::string>{});
    EXPECT_EQ(SchemeValues(kSchemeA, true), Holding(kSchemeA, true));
    EXPECT_EQ(StoredRecord(kSchemeA), rewritten);
}

// Live holders whose record holds fewer values than this version writes (here, the AC ones
// only) cannot be joined whole: their scheme is left to them, as a later version's is.
TEST_F(JournalCalls, HoldersOfFewerValuesThanThisVersionWritesAreLeftTheirScheme) {
    const HolderId other{0x7FFFFFF0, 1};
    UniqueHandle mark(CreateEventW(nullptr, TRUE, FALSE, HolderMarkName(other).c_str()));
    ASSERT_TRUE(mark);
    HolderEntry holder;
    holder.id = other;
    holder.program = L"capture.exe";
    std::vector<test::NamedValue> named =
        test::NamedValues(ksidle::SchemeValues{Settings(kAcA), Settings(kDcA)});
    std::vector<DWORD> written =
        test::WrittenInOrder(ksidle::SchemeValues{kConfigured, kConfigured});
    named.resize(kIdleSettingCount);
    written.resize(kIdleSettingCount);
    const std::vector<BYTE> record =
        test::Version3Record(ThisMachine(), kSchemeA, {holder}, named, {written});
    PutRecord(kSchemeA, record);
    client.ClearLog();
    Make().StartMonitor(nullptr, nullptr);
    manager->StopMonitor();
    manager.reset();
    EXPECT_EQ(LoggedMutations(), std::vector<std::string>{});
    EXPECT_EQ(StoredRecord(kSchemeA), record);
}

} // namespace
} // namespace ksidle::monitor_test
