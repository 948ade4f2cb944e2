// The journal's record as bytes: what is written comes back whole, in the format that the oldest
// version able to carry it reads; a sound record of a later version is told apart, with its
// scheme and holders; and anything that is not exactly a record of this machine for the scheme
// its value names is refused, saying why.
#include "hold_record.h"

#include "idle_setting_table.h"
#include "record_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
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

ValueMask Bit(PowerSource source, IdleSetting setting) {
    return ValueBit(source, setting);
}

// The AC time check and the DC threshold scaling.
const ValueMask kSomeNeverRead = static_cast<ValueMask>(
    Bit(PowerSource::Ac, kIdleTimeCheck) | Bit(PowerSource::Dc, kIdleThresholdScaling));

// A record of every value, the opt-in ones too.
HoldRecord Record(std::size_t holders) {
    HoldRecord record;
    record.scheme = kScheme;
    record.held = kAllValues;
    record.toPutBack = Numbered(100);
    record.neverRead = kSomeNeverRead;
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

// A record of the values that version 2 holds: the ten of its five settings.
HoldRecord Version2Held(std::size_t holders) {
    HoldRecord record = Record(holders);
    record.held = test::Version2Values();
    return record;
}

DecodeResult Decode(const std::vector<BYTE>& bytes, const GUID& scheme = kScheme) {
    return DecodeRecord(bytes.data(), bytes.size(), kMachine, scheme);
}

// The values that a record holds and those its holders write, of the held values only.
void ExpectSameHeld(const HoldRecord& got, const HoldRecord& want) {
    EXPECT_EQ(got.held, want.held);
    EXPECT_EQ(got.neverRead, want.neverRead);
    ASSERT_EQ(got.holders.size(), want.holders.size());
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((want.held & (1u << i)) == 0)
            continue;
        EXPECT_EQ(ValueAt(got.toPutBack, i), ValueAt(want.toPutBack, i)) << i;
        for (std::size_t h = 0; h < want.holders.size(); ++h)
            EXPECT_EQ(ValueAt(got.holders[h].written, i), ValueAt(want.holders[h].written, i))
                << h << " " << i;
    }
}

TEST(HoldRecordCodec, RecordsOfNoneOneAndTheMostHoldersComeBackWhole) {
    for (const std::size_t holders :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, kMaxHolders}) {
        const HoldRecord record = Record(holders);
        const std::vector<BYTE> whole = EncodeRecord(record, kMachine);
        DWORD version = 0;
        std::memcpy(&version, whole.data() + kVersionAt, sizeof version);
        EXPECT_EQ(version, 3u) << "version 2 has no place for the opt-in values";
        const DecodeResult decoded = Decode(whole);
        ASSERT_TRUE(decoded.record) << DecodeErrorText(decoded.error);
        EXPECT_EQ(decoded.error, DecodeError::None);
        ExpectSame(*decoded.record, record);
        EXPECT_EQ(decoded.record->held, kAllValues);

        const HoldRecord old = Version2Held(holders);
        const std::vector<BYTE> bytes = EncodeRecord(old, kMachine);
        EXPECT_EQ(bytes.size(), kHeaderSize + holders * kHolderSize + 4) << holders;
        const DecodeResult decodedOld = Decode(bytes);
        ASSERT_TRUE(decodedOld.record) << DecodeErrorText(decodedOld.error);
        ExpectSameHeld(*decodedOld.record, old);
    }
}

// An older version reads what this one writes while the record holds exactly the ten values of
// version 2.
TEST(HoldRecordCodec, TheTenValuesGoOutAsVersionTwoAsOlderVersionsWriteIt) {
    const HoldRecord record = Version2Held(2);
    const std::vector<BYTE> old = test::Version2Record(
        kMachine, kScheme, record.toPutBack, test::Version2Mask(record.neverRead), record.holders);
    EXPECT_EQ(EncodeRecord(record, kMachine), old);
    const DecodeResult decoded = Decode(old);
    ASSERT_TRUE(decoded.record) << DecodeErrorText(decoded.error);
    ExpectSameHeld(*decoded.record, record);
    EXPECT_EQ(decoded.record->held, test::Version2Values());
}

// The DC values.
ValueMask DcValues() {
    unsigned mask = 0;
    for (std::size_t s = 0; s < kIdleSettingCount; ++s)
        mask |= Bit(PowerSource::Dc, static_cast<IdleSetting>(s));
    return static_cast<ValueMask>(mask);
}

// Other values than version 2's: each value named by its setting and power source.
TEST(HoldRecordCodec, OtherValuesGoOutAsVersionThreeNamingEachValue) {
    HoldRecord record = Record(2);
    record.held = static_cast<ValueMask>(DcValues() | Bit(PowerSource::Ac, kDemoteThreshold));
    record.neverRead = Bit(PowerSource::Dc, kIdleThresholdScaling);
    std::vector<test::NamedValue> named;
    std::vector<std::vector<DWORD>> written(2);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((record.held & (1u << i)) == 0)
            continue;
        named.push_back(
            {kIdleSettings[i % kIdleSettingCount].id, i < kIdleSettingCount ? test::kAc : test::kDc,
             ValueAt(record.toPutBack, i), (record.neverRead & (1u << i)) != 0 ? 1u : 0u});
        for (std::size_t h = 0; h < 2; ++h)
            written[h].push_back(ValueAt(record.holders[h].written, i));
    }
    const std::vector<BYTE> bytes = EncodeRecord(record, kMachine);
    EXPECT_EQ(bytes, test::Version3Record(kMachine, kScheme, record.holders, named, written));
    const DecodeResult decoded = Decode(bytes);
    ASSERT_TRUE(decoded.record) << DecodeErrorText(decoded.error);
    ExpectSameHeld(*decoded.record, record);
    EXPECT_EQ(decoded.record->holders[1].program, L"capture.exe");
}

// Another writer may list the values in another order: each is read by its name.
TEST(HoldRecordCodec, VersionThreeValuesAreReadByTheirNamesInAnyOrder) {
    const HoldRecord record = Record(1);
    std::vector<test::NamedValue> named = test::NamedValues(record.toPutBack);
    std::vector<DWORD> written = test::WrittenInOrder(record.holders[0].written);
    named[0].flags = 1;
    std::reverse(named.begin(), named.end());
    std::reverse(written.begin(), written.end());
    const DecodeResult decoded =
        Decode(test::Version3Record(kMachine, kScheme, record.holders, named, {written}));
    ASSERT_TRUE(decoded.record) << DecodeErrorText(decoded.error);
    HoldRecord want = record;
    want.neverRead = Bit(PowerSource::Ac, static_cast<IdleSetting>(0)); // named[0]
    ExpectSame(*decoded.record, want);
}

TEST(HoldRecordCodec, ProgramNamesAreCutToTheirFieldAndOddValuesKept) {
    HoldRecord record = Record(1);
    record.holders[0].program = std::wstring(kProgramNameChars + 10, L'\x00E9');
    record.holders[0].id = {0xFFFFFFFFu, ~0ull};
    const std::size_t last = kSchemeValueCount - 1;
    ValueAt(record.toPutBack, last) = 0xFFFFFFFFu;
    const DecodeResult decoded = Decode(EncodeRecord(record, kMachine));
    ASSERT_TRUE(decoded.record);
    EXPECT_EQ(decoded.record->holders[0].program, std::wstring(kProgramNameChars, L'\x00E9'));
    EXPECT_EQ(decoded.record->holders[0].id.processId, 0xFFFFFFFFu);
    EXPECT_EQ(decoded.record->holders[0].id.creationTime, ~0ull);
    EXPECT_EQ(ValueAt(decoded.record->toPutBack, last), 0xFFFFFFFFu);
}

// Where a record of version 3 on goes on after its start of no holders, and its holder count.
constexpr std::size_t kStartAt = 44;
constexpr std::size_t kStartCountAt = 40;

// A later version's record of two holders, with bytes of its own after its start.
std::vector<BYTE> Later(DWORD version, const MachineId& machine, const GUID& scheme) {
    return test::LaterVersionRecord(version, machine, scheme, Record(2).holders, {1, 2, 3, 4, 5});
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

// In the layout of version 2, at which the offsets above aim.
std::vector<BYTE> Good(std::size_t holders = 2) {
    return EncodeRecord(Version2Held(holders), kMachine);
}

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
    {"EarlierVersion",
     [] {
         std::vector<BYTE> bytes = Good();
         PutDword(bytes, kVersionAt, 1, true);
         return bytes;
     },
     DecodeError::WrongFormat},
    {"Version3WithAValueTwice",
     [] {
         std::vector<test::NamedValue> named = test::NamedValues(Numbered(100));
         named[3] = named[2];
         return test::Version3Record(kMachine, kScheme, {}, named, {});
     },
     DecodeError::WrongFormat},
    {"Version3WithAValueCountBeyondTheBytes",
     [] {
         std::vector<BYTE> bytes =
             test::Version3Record(kMachine, kScheme, {}, test::NamedValues(Numbered(100)), {});
         PutDword(bytes, kStartAt, static_cast<DWORD>(kSchemeValueCount + 1), true);
         return bytes;
     },
     DecodeError::WrongSize},
    {"LaterVersionDamaged",
     [] {
         std::vector<BYTE> bytes = Later(4, kMachine, kScheme);
         bytes[kStartAt + 2] ^= 0x10;
         return bytes;
     },
     DecodeError::DamagedContent},
    {"LaterVersionOfAnotherMachine", [] { return Later(4, kOtherMachine, kScheme); },
     DecodeError::OtherMachine},
    {"LaterVersionOfAnotherScheme", [] { return Later(4, kMachine, kOtherScheme); },
     DecodeError::OtherScheme},
    {"LaterVersionShorterThanItsHolders",
     [] {
         std::vector<BYTE> bytes = test::LaterVersionRecord(4, kMachine, kScheme, {}, {});
         PutDword(bytes, kStartCountAt, 1, true);
         return bytes;
     },
     DecodeError::WrongSize},
    {"LaterVersionWithTooManyHolders",
     [] {
         std::vector<BYTE> bytes = Later(4, kMachine, kScheme);
         PutDword(bytes, kStartCountAt, static_cast<DWORD>(kMaxHolders + 1), true);
         return bytes;
     },
     DecodeError::TooManyHolders},
    {"LaterVersionLargerThanAnyRecord",
     [] {
         return test::LaterVersionRecord(9, kMachine, kScheme, {},
                                         std::vector<BYTE>(kLargestRecord, 7));
     },
     DecodeError::WrongSize},
    {"NeverReadBeyondTheTenValues",
     [] {
         std::vector<BYTE> bytes = Good();
         PutDword(bytes, kNeverReadAt, 0x0400, true);
         return bytes;
     },
     DecodeError::WrongFormat},
    {"ValueChanged",
     [] {
         std::vector<BYTE> bytes = Good();
         bytes[kToPutBackAt] ^= 0x01;
         return bytes;
     },
     DecodeError::DamagedContent},
    {"HolderChanged",
     [] {
         std::vector<BYTE> bytes = Good();
         bytes[kHeaderSize + kHolderSize + 1] ^= 0x80;
         return bytes;
     },
     DecodeError::DamagedContent},
    {"ChecksumChanged",
     [] {
         std::vector<BYTE> bytes = Good();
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

// A record that this version cannot read whole, though sound: a later version's. The start that
// every version keeps tells which scheme it holds and its holders, so that their being gone shows.
struct NewerCase {
    const char* name;
    std::function<std::vector<BYTE>()> make;
    DWORD version;
    const char* why;
};

constexpr GUID kUnknownSetting = {
    0x0DDBA11, 0x5E77, 0x4E6E, {0x91, 0x6E, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

// This version's values and one more, as a version that knows another setting writes them.
std::vector<BYTE> WithOneMoreValue(const test::NamedValue& more) {
    const HoldRecord record = Record(2);
    std::vector<test::NamedValue> named = test::NamedValues(record.toPutBack);
    named.insert(named.begin() + 3, more);
    std::vector<std::vector<DWORD>> written;
    for (const HolderEntry& holder : record.holders) {
        written.push_back(test::WrittenInOrder(holder.written));
        written.back().insert(written.back().begin() + 3, 1);
    }
    return test::Version3Record(kMachine, kScheme, record.holders, named, written);
}

const NewerCase kNewer[] = {
    {"Version3WithASettingThisVersionDoesNotKnow",
     [] {
         return WithOneMoreValue({kUnknownSetting, test::kDc, 7});
     },
     3, "a setting this version does not know, {00DDBA11-5E77-4E6E-916E-001122334455} DC"},
    {"Version3WithAPowerSourceThisVersionDoesNotKnow",
     [] {
         return WithOneMoreValue({kIdleSettings[kIdleDisable].id, 2, 0});
     },
     3,
     "a setting this version does not know, {5D76A2CA-E8C0-402F-A133-2158492D58AD} of power "
     "source 2"},
    {"Version3WithFlagsThisVersionDoesNotKnow",
     [] {
         const HoldRecord record = Record(2);
         std::vector<test::NamedValue> named = test::NamedValues(record.toPutBack);
         named[1].flags = 3;
         std::vector<std::vector<DWORD>> written;
         for (const HolderEntry& holder : record.holders)
             written.push_back(test::WrittenInOrder(holder.written));
         return test::Version3Record(kMachine, kScheme, record.holders, named, written);
     },
     3, "flags 3 of {4B92D758-5A24-4851-A470-815D78AEE119} AC"},
    {"Version4", [] { return Later(4, kMachine, kScheme); }, 4, "record version 4"},
    {"LaterVersionOfNoHoldersAndNothingAfterItsStart",
     [] { return test::LaterVersionRecord(0xFFFFFFFFu, kMachine, kScheme, {}, {}); }, 0xFFFFFFFFu,
     "record version 4294967295"},
};

void PrintTo(const NewerCase& c, std::ostream* os) {
    *os << c.name;
}

class NewerRecordCase : public testing::TestWithParam<NewerCase> {};

TEST_P(NewerRecordCase, IsToldApartWithItsSchemeAndHolders) {
    const DecodeResult decoded = Decode(GetParam().make());
    EXPECT_FALSE(decoded.record);
    EXPECT_EQ(decoded.error, DecodeError::Newer) << DecodeErrorText(decoded.error);
    ASSERT_TRUE(decoded.newer);
    EXPECT_TRUE(GuidsEqual(decoded.newer->scheme, kScheme));
    EXPECT_EQ(decoded.newer->version, GetParam().version);
    EXPECT_EQ(decoded.newer->why, GetParam().why);
    const std::vector<HolderEntry> holders =
        GetParam().version == 0xFFFFFFFFu ? std::vector<HolderEntry>{} : Record(2).holders;
    ASSERT_EQ(decoded.newer->holders.size(), holders.size());
    for (std::size_t h = 0; h < holders.size(); ++h) {
        EXPECT_TRUE(decoded.newer->holders[h].id == holders[h].id) << h;
        EXPECT_EQ(decoded.newer->holders[h].since, holders[h].since) << h;
        EXPECT_EQ(decoded.newer->holders[h].program, holders[h].program) << h;
    }
}

INSTANTIATE_TEST_SUITE_P(, NewerRecordCase, testing::ValuesIn(kNewer),
                         [](const testing::TestParamInfo<NewerCase>& info) {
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
