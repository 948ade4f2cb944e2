// Journal contents that are no sound record of this machine, a journal that cannot be used at
// all, and a lock left behind: none of it reaches a scheme, and the hold goes on as it would
// without a journal.
#include "journal_fixture.h"

#include "holder_identity.h"
#include "standard_schemes.h"

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;
using sim::kPowerSaverScheme;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);
const SchemeValues kOwnPowerSaver = ValuesOf(sim::kStandardSchemes[2]);

// What a record that was followed would give back: values no scheme holds.
const SchemeValues kBait = {{11111, 11, 12, 13, 14}, {22222, 21, 22, 23, 24}};

constexpr GUID kNoScheme = {0xDEADBEEF, 0x0BAD, 0x4BAD, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr MachineId kOtherMachine = {0x0E0E0E0E, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};

// A record that, were it followed, would give the bait back to `scheme`: its one holder is gone
// (a live process's id with another creation time) and wrote what the scheme holds now.
HoldRecord Followable(const GUID& scheme, const SchemeValues& schemeHolds) {
    HoldRecord record;
    record.scheme = scheme;
    record.toPutBack = kBait;
    HolderEntry gone = CurrentHolderEntry(schemeHolds);
    gone.id.creationTime += 1;
    record.holders.push_back(gone);
    return record;
}

std::vector<BYTE> Bytes(const GUID& scheme, const SchemeValues& holds,
                        const MachineId& machine = ThisMachine()) {
    return EncodeRecord(Followable(scheme, holds), machine);
}

std::vector<BYTE> BalancedBytes() {
    return Bytes(kBalancedScheme, kOwnBalanced);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towlower(c));
    return text;
}

struct BadValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> bytes;
};

struct ContentCase {
    const char* name;
    BadValue (*make)();
    // The value names Balanced's record: it is also planted over the holder's own record.
    bool inBalancedsPlace;
    // A value whose name cannot be read whole cannot be removed; it is only ignored.
    bool stays;
};
void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

const ContentCase kContentCases[] = {
    {"WrongType",
     [] {
         return BadValue{RecordName(kBalancedScheme), REG_SZ, BalancedBytes()};
     },
     true, false},
    {"OneByteShort",
     [] {
         std::vector<BYTE> bytes = BalancedBytes();
         bytes.pop_back();
         return BadValue{RecordName(kBalancedScheme), REG_BINARY, bytes};
     },
     true, false},
    {"OneByteLong",
     [] {
         std::vector<BYTE> bytes = BalancedBytes();
         bytes.push_back(0);
         return BadValue{RecordName(kBalancedScheme), REG_BINARY, bytes};
     },
     true, false},
    {"Empty",
     [] {
         return BadValue{RecordName(kBalancedScheme), REG_BINARY, {}};
     },
     true, false},
    {"LargerThanAnyRecord",
     [] {
         std::vector<BYTE> bytes = BalancedBytes();
         bytes.resize(20000, 0xAB);
         return BadValue{RecordName(kBalancedScheme), REG_BINARY, bytes};
     },
     true, false},
    {"DamagedChecksum",
     [] {
         std::vector<BYTE> bytes = BalancedBytes();
         bytes[44] ^= 0x01; // a value to put back
         return BadValue{RecordName(kBalancedScheme), REG_BINARY, bytes};
     },
     true, false},
    {"AnotherMachinesRecord",
     [] {
         return BadValue{RecordName(kBalancedScheme), REG_BINARY,
                         Bytes(kBalancedScheme, kOwnBalanced, kOtherMachine)};
     },
     true, false},
    {"AnotherSchemesRecord",
     [] {
         return BadValue{RecordName(kBalancedScheme), REG_BINARY,
                         Bytes(kPowerSaverScheme, kOwnPowerSaver)};
     },
     true, false},
    {"LowerCaseName",
     [] {
         return BadValue{Lower(RecordName(kBalancedScheme)), REG_BINARY, BalancedBytes()};
     },
     false, false},
    {"NameThatIsNoGuid",
     [] {
         return BadValue{L"Balanced", REG_BINARY, BalancedBytes()};
     },
     false, false},
    {"NameLongerThanAnyGuid",
     [] {
         return BadValue{std::wstring(300, L'x'), REG_BINARY, BalancedBytes()};
     },
     false, true},
    {"UnknownScheme",
     [] {
         return BadValue{RecordName(kNoScheme), REG_BINARY, Bytes(kNoScheme, kOwnBalanced)};
     },
     false, false},
};

class BadJournalContent : public JournalTest, public testing::WithParamInterface<ContentCase> {};

TEST_P(BadJournalContent, NeverReachesASchemeAndIsRemovedOrIgnored) {
    const BadValue bad = GetParam().make();
    PutJournalValue(bad.name, bad.type, bad.bytes);
    auto holder = StartHolding(OwnArchitecture(), "holder");
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    if (GetParam().inBalancedsPlace) {
        // Over the holder's own record: its end must give back what it knows itself.
        PutJournalValue(bad.name, bad.type, bad.bytes);
    }
    holder->Release();
    holder->End();

    ExpectMachineAsBefore();
    const std::vector<std::wstring> left = JournalValueNames();
    if (GetParam().stays)
        EXPECT_EQ(left, std::vector<std::wstring>{bad.name});
    else
        ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, BadJournalContent, testing::ValuesIn(kContentCases), CaseName());

// Another machine's journal (a roaming profile) is not this machine's business.
TEST_F(JournalTest, AnotherMachinesJournalIsLeftAlone) {
    const std::wstring otherKey =
        std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(kOtherMachine);
    const std::vector<BYTE> bytes =
        Bytes(kBalancedScheme, DefaultConfigured(kBalancedScheme), kOtherMachine);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, otherKey.c_str(),
                              RecordName(kBalancedScheme).c_str(), REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    auto holder = StartHolding(OwnArchitecture(), "holder");
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
    std::vector<BYTE> still(bytes.size() + 16);
    DWORD size = static_cast<DWORD>(still.size());
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, otherKey.c_str(), RecordName(kBalancedScheme).c_str(),
                           RRF_RT_REG_BINARY, nullptr, still.data(), &size),
              ERROR_SUCCESS);
    still.resize(size);
    EXPECT_EQ(still, bytes);
}

// A registry link into a root that does not exist: listed, but nothing can be opened or created
// through it. Removed through the link itself.
class LinkIntoNowhere {
public:
    explicit LinkIntoNowhere(const std::wstring& path) : m_path(path) {
        HKEY link = nullptr;
        m_status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                   REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                                   KEY_CREATE_LINK | KEY_SET_VALUE, nullptr, &link, nullptr);
        if (m_status != ERROR_SUCCESS)
            return;
        // Counted text without a terminator. A target below an existing root would not do:
        // creating a key through the link creates the target.
        static constexpr wchar_t kTarget[] = L"\\Registry\\Nowhere\\Holds";
        m_status = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                                  reinterpret_cast<const BYTE*>(kTarget),
                                  static_cast<DWORD>(sizeof kTarget - sizeof(wchar_t)));
        RegCloseKey(link);
    }
    ~LinkIntoNowhere() {
        HKEY link = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, m_path.c_str(), REG_OPTION_OPEN_LINK, DELETE, &link) ==
            ERROR_SUCCESS) {
            RegDeleteKeyW(link, L"");
            RegCloseKey(link);
        }
    }
    LinkIntoNowhere(const LinkIntoNowhere&) = delete;
    LinkIntoNowhere& operator=(const LinkIntoNowhere&) = delete;

    LSTATUS status() const { return m_status; }

private:
    std::wstring m_path;
    LSTATUS m_status = ERROR_SUCCESS;
};

// A volatile key, below which no lasting key can be created. The fixture deletes it.
LSTATUS CreateVolatileKey(const std::wstring& path) {
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                           REG_OPTION_VOLATILE, KEY_READ, nullptr, &key, nullptr);
    if (key != nullptr)
        RegCloseKey(key);
    return status;
}

struct UnusableCase {
    const char* name;
    bool link; // else volatile
};
void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnusableJournal : public JournalTest, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableJournal, LeavesTheHoldWorkingAsWithoutOne) {
    HKEY parent = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Ambrel\\IDLE_Monitor", 0, nullptr, 0,
                              KEY_READ, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    std::optional<LinkIntoNowhere> link;
    if (GetParam().link)
        ASSERT_EQ(link.emplace(kHoldsKeyPath).status(), ERROR_SUCCESS);
    else
        ASSERT_EQ(CreateVolatileKey(kHoldsKeyPath), ERROR_SUCCESS);
    ASSERT_EQ(JournalSession::Begin(), nullptr) << "the journal can still be used";

    auto holder = StartHolding(OwnArchitecture(), "holder");
    Sleep(kAfterACycleMs);
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
}

INSTANTIATE_TEST_SUITE_P(, UnusableJournal,
                         testing::Values(UnusableCase{"KeyIsALinkIntoNowhere", true},
                                         UnusableCase{"KeyIsVolatile", false}),
                         CaseName());

// A holder killed (TerminateProcess) while it had the lock leaves it abandoned, as long as
// another holder keeps the lock open: the next one takes it over and the journal works on, up
// to mending a later kill.
TEST_F(JournalTest, ALockAbandonedByAKilledHolderIsTakenOver) {
    auto keeper = StartHolding(OwnArchitecture(), "keeper");
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    locker->Kill();

    auto killed = StartHolding(OwnArchitecture(), "killed");
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record) << "the holder kept no record";
    EXPECT_TRUE(HasHolder(*record, killed->Pid()));
    EXPECT_TRUE(HasHolder(*record, keeper->Pid()));
    killed->Kill();
    auto next = StartHolding(OwnArchitecture(), "next");
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    keeper->Release();
    next->Release();
    keeper->End();
    next->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A lock that another live process never gives back: each holder waits its while and then
// holds all the same; its release waits for the lock, and when the process ends first, the next
// start gives the values back.
TEST_F(JournalTest, ALockNeverGivenBackLeavesTheHoldWorkingAndItsEndToTheNextStart) {
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    auto holder = StartHolding(OwnArchitecture(), "holder");
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    holder->Release();
    holder->End();
    locker->End();
    auto next = StartHolding(OwnArchitecture(), "next");
    next->Release();
    next->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// The record goes missing while two hold (removed by hand, say): whichever ends, every value
// comes back.
TEST_F(JournalTest, ARecordRemovedDuringTwoHoldsStillEndsWithEveryValueBack) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, RecordName(kBalancedScheme).c_str()), ERROR_SUCCESS);
    RegCloseKey(key);
    first->Release();
    Sleep(kAfterACycleMs);
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
        << "the second one holds on";
    second->Release();
    first->End();
    second->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

} // namespace
} // namespace ksidle::simmachine
