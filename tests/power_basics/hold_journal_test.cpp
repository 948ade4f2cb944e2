// The journal in the registry (this test program's own current-user key): records written and
// read back, and every value that is no record listed apart with the reason, by the name it has.
#include "hold_journal.h"

#include "holder_identity.h"
#include "record_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace ksidle {
namespace {

constexpr GUID kScheme = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
constexpr GUID kOtherScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};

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

class Journal : public testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    static void Clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, kHoldsKeyPath);
    }
    static std::wstring KeyPath() {
        return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
    }
    static void Put(const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, KeyPath().c_str(), name.c_str(), type,
                                  bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    static std::vector<BYTE> Get(const std::wstring& name) {
        std::vector<BYTE> bytes(kLargestRecord);
        DWORD size = static_cast<DWORD>(bytes.size());
        if (RegGetValueW(HKEY_CURRENT_USER, KeyPath().c_str(), name.c_str(), RRF_RT_REG_BINARY,
                         nullptr, bytes.data(), &size) != ERROR_SUCCESS)
            return {};
        bytes.resize(size);
        return bytes;
    }
};

TEST_F(Journal, WrittenRecordsReadBackAndRemovedOnesAreGone) {
    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Write(Record()));
    const std::optional<HoldRecord> read = journal->Read(kScheme);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->held, Record().held);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((Record().held & (1u << i)) != 0) {
            EXPECT_EQ(ValueAt(read->toPutBack, i), ValueAt(Record().toPutBack, i)) << i;
        }
    }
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

// Records of a later version, which this one cannot read: listed apart, read as none, and left
// exactly as they are.
TEST_F(Journal, RecordsOfALaterVersionAreListedApartAndLeftAsTheyAre) {
    const HolderEntry holder = CurrentHolderEntry(Record().toPutBack);
    std::vector<test::NamedValue> named = test::NamedValues(Record().toPutBack);
    const GUID unknown = {0x0DDBA11, 0x5E77, 0x4E6E, {1, 2, 3, 4, 5, 6, 7, 8}};
    named.push_back({unknown, test::kAc, 3});
    std::vector<DWORD> written = test::WrittenInOrder(holder.written);
    written.push_back(4);
    const std::vector<BYTE> knowsMore =
        test::Version3Record(ThisMachine(), kScheme, {holder}, named, {written});
    const std::vector<BYTE> later =
        test::LaterVersionRecord(4, ThisMachine(), kOtherScheme, {holder}, {9, 9, 9});
    Put(RecordName(kScheme), REG_BINARY, knowsMore);
    Put(RecordName(kOtherScheme), REG_BINARY, later);

    const auto journal = JournalSession::Begin();
    ASSERT_NE(journal, nullptr);
    const JournalContents all = journal->ReadAll();
    EXPECT_TRUE(all.records.empty());
    EXPECT_TRUE(all.bad.empty());
    ASSERT_EQ(all.newer.size(), 2u);
    for (const GUID& scheme : {kScheme, kOtherScheme}) {
        bool newer = false;
        EXPECT_FALSE(journal->Read(scheme, &newer));
        EXPECT_TRUE(newer);
    }
    EXPECT_EQ(Get(RecordName(kScheme)), knowsMore);
    EXPECT_EQ(Get(RecordName(kOtherScheme)), later);
}

// A holder's own value whose record lists its values in another order than this version's: the
// mask of what it knows follows the record's order.
TEST_F(Journal, AHoldersOwnValueIsReadByTheOrderOfItsRecord) {
    const HolderEntry holder = CurrentHolderEntry(Record().toPutBack);
    std::vector<test::NamedValue> named = test::NamedValues(Record().toPutBack);
    std::vector<DWORD> written = test::WrittenInOrder(holder.written);
    std::reverse(named.begin(), named.end());
    std::reverse(written.begin(), written.end());
    const std::vector<BYTE> record =
        test::Version3Record(ThisMachine(), kScheme, {holder}, named, {written});
    const DWORD firstAndThirdListed = 0x5;
    std::vector<BYTE> bytes(sizeof firstAndThirdListed);
    std::memcpy(bytes.data(), &firstAndThirdListed, sizeof firstAndThirdListed);
    bytes.insert(bytes.end(), record.begin(), record.end());
    const std::wstring name = RecordName(kScheme) + L"." + std::to_wstring(holder.id.processId) +
                              L"." + std::to_wstring(holder.id.creationTime);
    const std::optional<PendingHold> pending =
        DecodePending(name, REG_BINARY, bytes.data(), bytes.size(), ThisMachine());
    ASSERT_TRUE(pending);
    const auto bitOf = [](const test::NamedValue& value) {
        for (std::size_t s = 0; s < kIdleSettingCount; ++s)
            if (GuidsEqual(kIdleSettings[s].id, value.setting))
                return ValueBit(value.source == test::kAc ? PowerSource::Ac : PowerSource::Dc,
                                static_cast<IdleSetting>(s));
        return ValueMask{0};
    };
    EXPECT_EQ(pending->known, bitOf(named[0]) | bitOf(named[2])) << "the first and third listed";
    EXPECT_TRUE(pending->record.toPutBack == Record().toPutBack);
}

} // namespace
} // namespace ksidle
