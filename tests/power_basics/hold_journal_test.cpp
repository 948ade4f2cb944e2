// The journal in the registry (this test program's own current-user key): records written and
// read back, and every value that is no record listed apart with the reason, by the name it has.
#include "hold_journal.h"

#include "holder_identity.h"

#include <gtest/gtest.h>

namespace ksidle {
namespace {

constexpr GUID kScheme = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};

// Values run 10, 11, 12 and so on, so two that changed places would show. The holder entry is made
// from toPutBack, so the values must be filled in first.
HoldRecord Record() {
    HoldRecord record;
    record.scheme = kScheme;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(record.toPutBack, i) = static_cast<DWORD>(10 + i);
    record.holders.push_back(CurrentHolderEntry(record.toPutBack));
    return record;
}

// Clearing before each test as well as after it keeps what an aborted run left in the registry out
// of the next one.
class Journal : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    // Neither result is checked, so a key that is already gone passes quietly.
    static void Clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, kHoldsKeyPath);
    }
    static std::wstring KeyPath() {
        return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    }
    // RegSetKeyValueW creates the key when it is missing, so a value can be planted right after
    // Clear and before any session begins. A failed ASSERT here leaves only Put; the calling test
    // runs on.
    static void Put(const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KeyPath().c_str(), name.c_str(), type,
                                  bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
};

TEST_F(Journal, WrittenRecordsReadBackAndRemovedOnesAreGone) {
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Write(Record()));
    const std::optional<HoldRecord> read = journal->Read(kScheme);
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->toPutBack == Record().toPutBack);
    ASSERT_EQ(read->holders.size(), 1u);
    EXPECT_TRUE(read->holders[0].id == CurrentHolder());
    const JournalContents all = journal->ReadAll();
    EXPECT_EQ(all.records.size(), 1u);
    EXPECT_TRUE(all.bad.empty());

    EXPECT_TRUE(journal->Remove(kScheme));
    EXPECT_FALSE(journal->Read(kScheme));
    EXPECT_TRUE(journal->Remove(kScheme)) << "removing what is not there is no failure";
}

struct BadCase {
    const char* name;
    std::wstring valueName;
    DWORD type;
    bool recordBytes; // else two bytes
    // Empty where the name itself cannot be read.
    std::wstring listedAs;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class JournalBadValue : public Journal, public testing::WithParamInterface<BadCase> {};

// Listed apart by the name it has (none when the name cannot be read), never as a record.
TEST_P(JournalBadValue, IsListedApartWithItsReason) {
    const BadCase& c = GetParam();
    // Where recordBytes is set, the bytes are a sound record for this machine, which leaves the
    // type or the name as the only thing wrong.
    Put(c.valueName, c.type,
        c.recordBytes ? EncodeRecord(Record(), ThisMachine()) : std::vector<BYTE>{1, 2});
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    const JournalContents all = journal->ReadAll();
    EXPECT_TRUE(all.records.empty());
    ASSERT_EQ(all.bad.size(), 1u);
    EXPECT_EQ(all.bad[0].name, c.listedAs);
    EXPECT_FALSE(all.bad[0].why.empty());
}

// The registry takes value names of up to 16,383 characters, so writing the one of 300 succeeds
// and the trouble comes only on reading it back. Case names become part of the test names, so they
// must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    , JournalBadValue,
    testing::Values(BadCase{"WrongType", RecordName(kScheme), REG_SZ, true, RecordName(kScheme)},
                    BadCase{"TooShort", RecordName(kScheme), REG_BINARY, false,
                            RecordName(kScheme)},
                    BadCase{"NoGuidName", L"{not a scheme}", REG_BINARY, true, L"{not a scheme}"},
                    BadCase{"NameTooLongToRead", std::wstring(300, L'x'), REG_BINARY, true, L""}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST_F(Journal, ABadRecordOfASchemeIsRemovedWhenReadAndReadsAsNone) {
    std::vector<BYTE> bytes = EncodeRecord(Record(), ThisMachine());
    // One flipped bit in the last byte keeps size, type and name right, so only decoding the
    // content can tell that the record is bad.
    bytes.back() ^= 1;
    Put(RecordName(kScheme), REG_BINARY, bytes);
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    // Read has to come before ReadAll, since Read is what takes the bad value away; the empty list
    // then shows that it is gone from the key.
    EXPECT_FALSE(journal->Read(kScheme));
    EXPECT_TRUE(journal->ReadAll().bad.empty()) << "still there";
}

} // namespace
} // namespace ksidle
