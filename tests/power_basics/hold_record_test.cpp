// The journal's record as bytes: what is written comes back whole, and anything that is not
// exactly a record of this machine for the scheme its value names is refused, saying why.
#include "hold_record.h"

#include "idle_setting_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace ksidle {
namespace {

constexpr GUID kScheme = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
constexpr GUID kOtherScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
// The two machines differ only in the last byte, so a comparison that stops short of the whole id
// would take one for the other.
constexpr MachineId kMachine = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
constexpr MachineId kOtherMachine = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 8}};

// Layout offsets the malformed cases aim at.
constexpr std::size_t kVersionAt = 4;
// Ten values of four bytes fill 40 to 79, the never-read mask follows at 80 and the holder count
// at 84, which ends the header at 88. The holders come next, 124 bytes each, then a checksum of
// four bytes.
constexpr std::size_t kToPutBackAt = 40;
constexpr std::size_t kNeverReadAt = 80;
constexpr std::size_t kCountAt = 84;
constexpr std::size_t kHeaderSize = 88;
constexpr std::size_t kHolderSize = 124;

// Numbered(100) gives 100, 101 and so on up to 109, each value telling its own place.
SchemeValues Numbered(DWORD base) {
    SchemeValues values;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(values, i) = base + static_cast<DWORD>(i);
    return values;
}

// The pid is added to both times, so entries with different pids differ in every number and a
// mix-up between holders shows.
HolderEntry Holder(DWORD pid, const std::wstring& program, DWORD base) {
    HolderEntry holder;
    holder.id = {pid, 0x01D9000000000000ull + pid};
    holder.since = 0x01DA000000000000ull + pid;
    holder.program = program;
    holder.written = Numbered(base);
    return holder;
}

// Holders get pids 1000, 1004, 1008 and values from 200, 220, 240. With ten values each, no range
// overlaps another or the 100 to 109 of toPutBack.
HoldRecord Record(std::size_t holders) {
    HoldRecord record;
    record.scheme = kScheme;
    record.toPutBack = Numbered(100);
    // These are bits 0 and 9, the first and last of the ten, so a mask cut to one byte would lose
    // the upper one.
    record.neverRead = 0x0201; // the AC time check and the DC threshold scaling
    for (std::size_t i = 0; i < holders; ++i)
        record.holders.push_back(Holder(static_cast<DWORD>(1000 + 4 * i), L"capture.exe",
                                        static_cast<DWORD>(200 + 20 * i)));
    return record;
}

void ExpectSame(const HoldRecord& got, const HoldRecord& want) {
    EXPECT_TRUE(GuidsEqual(got.scheme, want.scheme));
    EXPECT_TRUE(got.toPutBack == want.toPutBack);
    EXPECT_EQ(got.neverRead, want.neverRead);
    // Stops here on a mismatch, since the loop indexes both lists by the wanted size.
    ASSERT_EQ(got.holders.size(), want.holders.size());
    for (std::size_t i = 0; i < want.holders.size(); ++i) {
        EXPECT_TRUE(got.holders[i].id == want.holders[i].id) << i;
        EXPECT_EQ(got.holders[i].since, want.holders[i].since) << i;
        EXPECT_EQ(got.holders[i].program, want.holders[i].program) << i;
        EXPECT_TRUE(got.holders[i].written == want.holders[i].written) << i;
    }
}

DecodeResult Decode(const std::vector<BYTE>& bytes, const GUID& scheme = kScheme) {
    return DecodeRecord(bytes.data(), bytes.size(), kMachine, scheme);
}

TEST(HoldRecordCodec, RecordsOfNoneOneAndTheMostHoldersComeBackWhole) {
    for (const std::size_t holders :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, kMaxHolders}) {
        const HoldRecord record = Record(holders);
        const std::vector<BYTE> bytes = EncodeRecord(record, kMachine);
        // No holders make 92 bytes, one makes 216 and three make 464.
        EXPECT_EQ(bytes.size(), kHeaderSize + holders * kHolderSize + 4) << holders;
        const DecodeResult decoded = Decode(bytes);
        ASSERT_TRUE(decoded.record) << DecodeErrorText(decoded.error);
        EXPECT_EQ(decoded.error, DecodeError::None);
        ExpectSame(*decoded.record, record);
    }
}

TEST(HoldRecordCodec, ProgramNamesAreCutToTheirFieldAndOddValuesKept) {
    HoldRecord record = Record(1);
    // Ten characters too many, and none of them ASCII: the name must come back filling its field
    // to the last character, with each one unchanged.
    record.holders[0].program = std::wstring(kProgramNameChars + 10, L'\x00E9');
    record.holders[0].id = {0xFFFFFFFFu, ~0ull};
    ValueAt(record.toPutBack, 9) = 0xFFFFFFFFu;
    const DecodeResult decoded = Decode(EncodeRecord(record, kMachine));
    ASSERT_TRUE(decoded.record);
    EXPECT_EQ(decoded.record->holders[0].program, std::wstring(kProgramNameChars, L'\x00E9'));
    EXPECT_EQ(decoded.record->holders[0].id.processId, 0xFFFFFFFFu);
    EXPECT_EQ(decoded.record->holders[0].id.creationTime, ~0ull);
    EXPECT_EQ(ValueAt(decoded.record->toPutBack, 9), 0xFFFFFFFFu);
}

// Overwrites a little-endian DWORD, then mends the checksum, so that only the field is wrong.
void PutDword(std::vector<BYTE>& bytes, std::size_t at, DWORD value, bool mendChecksum) {
    // Copied bytewise, since an offset into a byte vector need not be aligned for a DWORD.
    std::memcpy(bytes.data() + at, &value, sizeof value);
    if (!mendChecksum)
        return;
    // 32-bit FNV-1a over all but the last four bytes, where the result is stored. It must match
    // what EncodeRecord writes, or the mended cases would be refused for their checksum instead of
    // their field. The vector must hold at least four bytes.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    std::memcpy(bytes.data() + bytes.size() - 4, &hash, sizeof hash);
}

struct MalformedCase {
    const char* name;
    // A function, so that the bytes are built when the case runs and not while the static table is
    // being set up.
    std::function<std::vector<BYTE>()> make;
    DecodeError error;
    GUID scheme = kScheme;
};

std::vector<BYTE> Good(std::size_t holders = 2) {
    return EncodeRecord(Record(holders), kMachine);
}

// The expected errors also pin the order of the checks: where a record is wrong in two ways, the
// error named here is the one that must be found first.
const MalformedCase kMalformed[] = {
    {"Nothing", [] { return std::vector<BYTE>{}; }, DecodeError::WrongSize},
    {"ShorterThanTheHeader",
     [] {
         // The 92 bytes of a record without holders are cut to 88, so the header is whole and only
         // the checksum is gone.
         std::vector<BYTE> bytes = Good(0);
         bytes.resize(kHeaderSize);
         return bytes;
     },
     DecodeError::WrongSize},
    {"OneHolderShort",
     [] {
         // 340 bytes less 124 leave 216, exactly the size of a record with one holder; only the
         // count of 2 in the header gives it away.
         std::vector<BYTE> bytes = Good(2);
         bytes.resize(bytes.size() - kHolderSize);
         return bytes;
     },
     DecodeError::WrongSize},
    {"OneByteLong",
     [] {
         std::vector<BYTE> bytes = Good();
         bytes.push_back(0);
         return bytes;
     },
     DecodeError::WrongSize},
    {"CountBeyondTheBytes",
     [] {
         std::vector<BYTE> bytes = Good(2);
         // Three holders are within the limit but would need 464 bytes, and there are 340.
         PutDword(bytes, kCountAt, 3, true);
         return bytes;
     },
     DecodeError::WrongSize},
    {"TooManyHolders",
     [] {
         std::vector<BYTE> bytes = Good(2);
         // The size does not fit this count either, so the limit must be checked before the size.
         PutDword(bytes, kCountAt, static_cast<DWORD>(kMaxHolders + 1), true);
         return bytes;
     },
     DecodeError::TooManyHolders},
    {"HugeCount",
     [] {
         std::vector<BYTE> bytes = Good(2);
         // Multiplied by 124 in 32 bits this count would wrap around, so it has to be refused
         // before any size is worked out from it.
         PutDword(bytes, kCountAt, 0xFFFFFFFFu, true);
         return bytes;
     },
     DecodeError::TooManyHolders},
    {"WrongMagic",
     [] {
         std::vector<BYTE> bytes = Good();
         // The checksum is left unmended, so the magic must be looked at before the checksum.
         bytes[0] ^= 0xFF;
         return bytes;
     },
     DecodeError::WrongFormat},
    {"LaterVersion",
     [] {
         std::vector<BYTE> bytes = Good();
         PutDword(bytes, kVersionAt, 3, true);
         return bytes;
     },
     DecodeError::WrongFormat},
    {"NeverReadBeyondTheTenValues",
     [] {
         std::vector<BYTE> bytes = Good();
         // 0x0400 is bit 10, the first one past bits 0 to 9 that stand for the ten values.
         PutDword(bytes, kNeverReadAt, 0x0400, true);
         return bytes;
     },
     DecodeError::WrongFormat},
    {"ValueChanged",
     [] {
         std::vector<BYTE> bytes = Good();
         // Turns the first value from 100 into 101, as plausible as before, so only the checksum
         // can notice.
         bytes[kToPutBackAt] ^= 0x01;
         return bytes;
     },
     DecodeError::DamagedContent},
    {"HolderChanged",
     [] {
         std::vector<BYTE> bytes = Good();
         // Byte 213, the second byte of the second holder, shows that the checksum reaches past
         // the first one.
         bytes[kHeaderSize + kHolderSize + 1] ^= 0x80;
         return bytes;
     },
     DecodeError::DamagedContent},
    {"ChecksumChanged",
     [] {
         std::vector<BYTE> bytes = Good();
         // Here the content is intact and the stored checksum is what differs.
         bytes.back() ^= 0x01;
         return bytes;
     },
     DecodeError::DamagedContent},
    {"AnotherMachine", [] { return EncodeRecord(Record(1), kOtherMachine); },
     DecodeError::OtherMachine},
    {"AnotherScheme", [] { return Good(); }, DecodeError::OtherScheme, kOtherScheme},
};

class MalformedRecord : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedRecord, IsRefusedSayingWhy) {
    // Decode always asks as kMachine, so a record encoded for kOtherMachine is refused although
    // its bytes are sound; the scheme asked for comes from the case.
    const DecodeResult decoded = Decode(GetParam().make(), GetParam().scheme);
    EXPECT_FALSE(decoded.record);
    EXPECT_EQ(decoded.error, GetParam().error) << DecodeErrorText(decoded.error);
}

INSTANTIATE_TEST_SUITE_P(, MalformedRecord, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<MalformedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HoldRecordCodec, NoBytesAtAllAreRefused) {
    EXPECT_EQ(DecodeRecord(nullptr, 0, kMachine, kScheme).error, DecodeError::WrongSize);
    // A length of 500 would leave room for a header, so the null pointer itself must be caught
    // before anything is read through it.
    EXPECT_EQ(DecodeRecord(nullptr, 500, kMachine, kScheme).error, DecodeError::WrongSize);
}

} // namespace
} // namespace ksidle
