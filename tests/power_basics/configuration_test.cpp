#include "configuration.h"
#include "idle_setting_table.h"
#include "manager_probe.h"
#include "seams.h"
#include "test_support.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr wchar_t kKeyPath[] = L"Software\\Ambrel\\IDLE_Monitor";

// The values of the five settings these tests name, in the key's order, with their defaults.
// A setting added to the table has its values tested on their own.
struct NamedValue {
    const wchar_t* name;
    DWORD value;
};
const NamedValue kDefaultKey[] = {
    {L"m_acDemoteThreshold", 99},     {L"m_dcDemoteThreshold", 99},
    {L"m_acIdleThresholdScaling", 0}, {L"m_dcIdleThresholdScaling", 0},
    {L"m_acIdleDisable", 1},          {L"m_dcIdleDisable", 1},
    {L"m_acPromoteThreshold", 10},    {L"m_dcPromoteThreshold", 10},
    {L"m_acIdelTimeCheck", 50000},    {L"m_dcIdelTimeCheck", 50000},
};

constexpr ProcessorIdleSettings kConfiguredDefaults = ksidle::ConfiguredDefaults();

// The defaults with some values changed.
ProcessorIdleSettings
Configured(std::initializer_list<std::pair<ksidle::IdleSetting, DWORD>> changes) {
    ProcessorIdleSettings settings = kConfiguredDefaults;
    for (const auto& [setting, value] : changes)
        ksidle::FieldOf(settings, setting) = value;
    return settings;
}

bool IsNamed(const std::wstring& name) {
    for (const NamedValue& value : kDefaultKey)
        if (name == value.name)
            return true;
    return false;
}

// The value names that a new key holds: those of every setting of the table but the opt-in
// ones, which are the administrator's to add.
std::vector<std::wstring> NewKeyValueNames() {
    std::vector<std::wstring> names;
    for (const ksidle::IdleSettingInfo& setting : ksidle::kIdleSettings) {
        if (setting.optIn)
            continue;
        names.push_back(setting.acValueName);
        names.push_back(setting.dcValueName);
    }
    return names;
}
const std::size_t kNewKeyValueCount = NewKeyValueNames().size();

struct RawValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

RawValue Dword(const wchar_t* name, DWORD value) {
    std::vector<BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return {name, REG_DWORD, bytes};
}

// Every value of the key, in enumeration order.
std::vector<RawValue> ReadAll(HKEY key) {
    std::vector<RawValue> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        BYTE data[64];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        values.push_back({name, type, std::vector<BYTE>(data, data + size)});
    }
    return values;
}

// Creates the configuration key under the isolated HKLM with the given values.
void WriteKey(const std::vector<RawValue>& values) {
    ksidle::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              key.put(), nullptr),
              ERROR_SUCCESS);
    for (const RawValue& v : values)
        RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size()));
}

// The key's values; false when the key does not exist.
bool KeyValues(std::vector<RawValue>& values) {
    ksidle::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    values = ReadAll(key.get());
    return true;
}

class Configuration : public ::testing::Test {
protected:
    ksidle::test::RegistryOverride m_hklm;
};

TEST_F(Configuration, AbsentKeyIsCreatedWithADefaultDwordPerValue) {
    PwrManagerTool manager;
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), kConfiguredDefaults);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager), kConfiguredDefaults);

    // A value per setting and source and no others, each a four-byte REG_DWORD. The registry
    // keeps its own order, so each is looked up by name.
    std::vector<RawValue> values;
    ASSERT_TRUE(KeyValues(values));
    EXPECT_EQ(values.size(), kNewKeyValueCount);
    for (const NamedValue& expected : kDefaultKey) {
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKeyPath, expected.name, RRF_RT_ANY, &type,
                               &data, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(size, sizeof data);
        EXPECT_EQ(data, expected.value);
    }
}

struct KeyCase {
    const char* what;
    std::vector<RawValue> stored;
    ProcessorIdleSettings ac;
    ProcessorIdleSettings dc;
};

std::vector<RawValue> AllDistinct() {
    std::vector<RawValue> values;
    DWORD n = 1000;
    for (const NamedValue& v : kDefaultKey)
        values.push_back(Dword(v.name, n++));
    return values;
}

RawValue Raw(const wchar_t* name, DWORD type, std::vector<BYTE> data) {
    return {name, type, std::move(data)};
}

using ksidle::kDemoteThreshold;
using ksidle::kIdleDisable;
using ksidle::kIdleThresholdScaling;
using ksidle::kIdleTimeCheck;
using ksidle::kPromoteThreshold;

// Key order is demote, scaling, disable, promote, time check with AC before DC, so
// AllDistinct() gives AC {1008, 1000, 1006, 1004, 1002} and DC {1009, 1001, 1007, 1005, 1003}
// in field order.
const KeyCase kKeyCases[] = {
    {"all named values present", AllDistinct(),
     Configured({{kIdleTimeCheck, 1008},
                 {kDemoteThreshold, 1000},
                 {kPromoteThreshold, 1006},
                 {kIdleDisable, 1004},
                 {kIdleThresholdScaling, 1002}}),
     Configured({{kIdleTimeCheck, 1009},
                 {kDemoteThreshold, 1001},
                 {kPromoteThreshold, 1007},
                 {kIdleDisable, 1005},
                 {kIdleThresholdScaling, 1003}})},
    {"empty key", {}, kConfiguredDefaults, kConfiguredDefaults},
    {"ac idle disable only",
     {Dword(L"m_acIdleDisable", 0)},
     Configured({{kIdleDisable, 0}}),
     kConfiguredDefaults},
    {"dc demote threshold feeds only dc",
     {Dword(L"m_dcDemoteThreshold", 55)},
     kConfiguredDefaults,
     Configured({{kDemoteThreshold, 55}})},
    {"ac time check feeds only ac",
     {Dword(L"m_acIdelTimeCheck", 7)},
     Configured({{kIdleTimeCheck, 7}}),
     kConfiguredDefaults},
    {"ac and dc of one setting differ",
     {Dword(L"m_acPromoteThreshold", 20), Dword(L"m_dcPromoteThreshold", 30)},
     Configured({{kPromoteThreshold, 20}}),
     Configured({{kPromoteThreshold, 30}})},
    {"names are exact: the correct spelling is not read",
     {Dword(L"m_acIdleTimeCheck", 7)},
     kConfiguredDefaults,
     kConfiguredDefaults},
    {"more than four bytes keeps the default",
     {Raw(L"m_acDemoteThreshold", REG_BINARY, {1, 2, 3, 4, 5}),
      Raw(L"m_dcIdelTimeCheck", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0})},
     kConfiguredDefaults,
     kConfiguredDefaults},
    // 50000 is 0x0000C350: a byte laid over it would make 0xC307.
    {"wrong type of one byte keeps the default",
     {Raw(L"m_acIdelTimeCheck", REG_BINARY, {0x07})},
     kConfiguredDefaults,
     kConfiguredDefaults},
    {"wrong type of four bytes keeps the default",
     {Raw(L"m_dcIdleDisable", REG_BINARY, {0x78, 0x56, 0x34, 0x12})},
     kConfiguredDefaults,
     kConfiguredDefaults},
    {"string of four bytes keeps the default",
     {Raw(L"m_acPromoteThreshold", REG_SZ, {'7', 0, 0, 0})},
     kConfiguredDefaults,
     kConfiguredDefaults},
    {"empty value keeps the default",
     {Raw(L"m_dcIdleThresholdScaling", REG_BINARY, {})},
     kConfiguredDefaults,
     kConfiguredDefaults},
    {"a number beside values of other types is still read",
     {Raw(L"m_acDemoteThreshold", REG_SZ, {'8', 0, '0', 0, 0, 0}),
      Dword(L"m_dcDemoteThreshold", 80)},
     kConfiguredDefaults,
     Configured({{kDemoteThreshold, 80}})},
};

TEST(ConfigurationKey, PresentKeyFeedsTheFieldsAndStaysAsItWas) {
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm; // a fresh HKLM per case
        WriteKey(c.stored);
        std::vector<RawValue> before;
        ASSERT_TRUE(KeyValues(before));

        PwrManagerTool manager;
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), c.ac);
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager), c.dc);

        // Missing values are not added, present ones not rewritten.
        std::vector<RawValue> after;
        ASSERT_TRUE(KeyValues(after));
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, before[i].name);
            EXPECT_EQ(after[i].type, before[i].type);
            EXPECT_EQ(after[i].data, before[i].data);
        }
    }
}

// Only a REG_DWORD of four bytes is a number: a value of any other type or size is held at its
// default, whatever its bytes would make, and the reading tells what the key had instead.
struct KindCase {
    const char* what;
    RawValue stored;
    ksidle::ValueFinding finding;
    DWORD held;
};

// Where the reading reports the value `name`.
const ksidle::ConfiguredValue& Finding(const ksidle::ConfigurationReading& reading,
                                       const std::wstring& name) {
    for (const ksidle::ConfiguredValue& value : reading.values)
        if (CompareStringOrdinal(name.c_str(), -1, ksidle::ValueName(value), -1, TRUE) ==
            CSTR_EQUAL)
            return value;
    throw std::logic_error("no such value");
}

const KindCase kKindCases[] = {
    {"REG_DWORD", Dword(L"m_acDemoteThreshold", 80), ksidle::ValueFinding::Used, 80},
    // What `reg add ... /d 5` stores: the text's bytes would make 53.
    {"REG_SZ \"5\"", Raw(L"m_acDemoteThreshold", REG_SZ, {'5', 0, 0, 0}),
     ksidle::ValueFinding::WrongKind, 99},
    {"empty REG_SZ", Raw(L"m_dcDemoteThreshold", REG_SZ, {0, 0}), ksidle::ValueFinding::WrongKind,
     99},
    // Laid over the default, 01 would make 49921.
    {"one-byte REG_BINARY", Raw(L"m_acIdelTimeCheck", REG_BINARY, {0x01}),
     ksidle::ValueFinding::WrongKind, 50000},
    {"four-byte REG_BINARY", Raw(L"m_acIdleDisable", REG_BINARY, {0, 0, 0, 0}),
     ksidle::ValueFinding::WrongKind, 1},
    {"empty REG_BINARY", Raw(L"m_dcIdleThresholdScaling", REG_BINARY, {}),
     ksidle::ValueFinding::WrongKind, 0},
    {"REG_QWORD", Raw(L"m_dcIdelTimeCheck", REG_QWORD, {7, 0, 0, 0, 0, 0, 0, 0}),
     ksidle::ValueFinding::WrongKind, 50000},
    {"REG_DWORD of two bytes", Raw(L"m_acPromoteThreshold", REG_DWORD, {20, 0}),
     ksidle::ValueFinding::WrongKind, 10},
    {"REG_DWORD of eight bytes", Raw(L"m_dcPromoteThreshold", REG_DWORD, {20, 0, 0, 0, 0, 0, 0, 0}),
     ksidle::ValueFinding::WrongKind, 10},
    {"REG_DWORD_BIG_ENDIAN", Raw(L"m_dcIdleDisable", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0}),
     ksidle::ValueFinding::WrongKind, 1},
    // Value names are matched as the registry matches them, without regard to case.
    {"REG_DWORD under a name in other case", Dword(L"M_ACIDLETHRESHOLDSCALING", 1),
     ksidle::ValueFinding::Used, 1},
};

TEST(ConfigurationKey, OnlyAFourByteDwordIsHeldAndTheReadingSaysWhatWasThere) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm;
        WriteKey({c.stored});

        PwrManagerTool manager;
        const ksidle::ConfigurationReading reading = ksidle::ReadConfiguration();
        EXPECT_EQ(reading.key, ksidle::KeyFinding::Read);
        const ksidle::ConfiguredValue& value = Finding(reading, c.stored.name);
        const ProcessorIdleSettings& held = value.source == ksidle::PowerSource::Ac
                                                ? PwrManagerToolProbe::ConfiguredAc(manager)
                                                : PwrManagerToolProbe::ConfiguredDc(manager);
        EXPECT_EQ(ksidle::FieldOf(held, value.setting), c.held);
        EXPECT_EQ(value.held, c.held);
        EXPECT_EQ(value.finding, c.finding);
        if (c.finding == ksidle::ValueFinding::WrongKind) {
            EXPECT_EQ(value.storedType, c.stored.type);
            EXPECT_EQ(value.storedSize, c.stored.data.size());
        }
        // The manager and the reading agree on all ten.
        EXPECT_EQ(reading.ac, PwrManagerToolProbe::ConfiguredAc(manager));
        EXPECT_EQ(reading.dc, PwrManagerToolProbe::ConfiguredDc(manager));
        for (const ksidle::ConfiguredValue& other : reading.values) {
            if (&other != &value) {
                EXPECT_EQ(other.finding, ksidle::ValueFinding::Missing) << ksidle::ValueName(other);
            }
        }
    }
}

TEST_F(Configuration, NeitherOpenNorCreateLeavesTheDefaults) {
    // A root deleted while its handle stays open refuses both open and create.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, m_hklm.path().c_str()), ERROR_SUCCESS);
    HKEY probe = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &probe, nullptr),
              static_cast<LONG>(ERROR_KEY_DELETED));

    PwrManagerTool manager;
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), kConfiguredDefaults);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager), kConfiguredDefaults);
}

TEST_F(Configuration, EditsReachOnlyTheNextManager) {
    WriteKey({Dword(L"m_acDemoteThreshold", 42)});
    PwrManagerTool first;
    WriteKey({Dword(L"m_acDemoteThreshold", 43)});
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(first).demoteThreshold, 42u);
    PwrManagerTool second;
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(second).demoteThreshold, 43u);
}

} // namespace

namespace {

// A failed read must store the default, not trust what the buffer held: after a short read the
// platform leaves the buffer undefined.
TEST_F(Configuration, FailedReadsStoreTheDefaultWhateverTheFieldHeld) {
    WriteKey({Raw(L"m_acDemoteThreshold", REG_BINARY, {1, 2, 3, 4, 5}),
              Dword(L"m_dcDemoteThreshold", 7)});
    PwrManagerTool manager;
    ProcessorIdleSettings junk;
    for (const ksidle::IdleSettingInfo& setting : ksidle::kIdleSettings)
        junk.*setting.field = 0xDEAD;
    PwrManagerToolProbe::ConfiguredAc(manager) = junk;
    PwrManagerToolProbe::ConfiguredDc(manager) = junk;
    PwrManagerToolProbe::Load(manager);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), kConfiguredDefaults);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager), Configured({{kDemoteThreshold, 7}}));
}

} // namespace

namespace {

// The configuration's registry calls, in the order they are made: "open" (the configuration
// key), "open policy", "create", "read <name>" and "write <name>", and the access that each
// open asked for. An open or a creation may be made to fail, or the open to find no key,
// whatever the registry holds.
struct RegistryCalls {
    static inline std::vector<std::wstring> seen;
    static inline REGSAM openAccess = 0;
    static inline REGSAM policyAccess = 0;
    static inline LSTATUS openFails = ERROR_SUCCESS;
    static inline LSTATUS policyOpenFails = ERROR_SUCCESS;
    static inline LSTATUS createFails = ERROR_SUCCESS;

    static LSTATUS WINAPI Open(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
        const bool policy = std::wstring(path) == ksidle::kPolicyKey;
        seen.push_back(policy ? L"open policy" : L"open");
        (policy ? policyAccess : openAccess) = access;
        if (const LSTATUS fails = policy ? policyOpenFails : openFails; fails != ERROR_SUCCESS)
            return fails;
        return RegOpenKeyExW(root, path, options, access, key);
    }
    static LSTATUS WINAPI Create(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR keyClass,
                                 DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                                 PHKEY key, LPDWORD disposition) {
        seen.push_back(L"create");
        if (createFails != ERROR_SUCCESS)
            return createFails;
        return RegCreateKeyExW(root, path, reserved, keyClass, options, access, security, key,
                               disposition);
    }
    static LSTATUS WINAPI Read(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                               LPDWORD size) {
        seen.push_back(std::wstring(L"read ") + name);
        return RegQueryValueExW(key, name, reserved, type, data, size);
    }
    static LSTATUS WINAPI Write(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                const BYTE* data, DWORD size) {
        seen.push_back(std::wstring(L"write ") + name);
        return RegSetValueExW(key, name, reserved, type, data, size);
    }
};

class ConfigurationCalls : public Configuration {
protected:
    void SetUp() override {
        RegistryCalls::seen.clear();
        RegistryCalls::openAccess = 0;
        RegistryCalls::policyAccess = 0;
        RegistryCalls::openFails = ERROR_SUCCESS;
        RegistryCalls::policyOpenFails = ERROR_SUCCESS;
        RegistryCalls::createFails = ERROR_SUCCESS;
        ksidle::Seams().regOpenKeyEx = &RegistryCalls::Open;
        ksidle::Seams().regCreateKeyEx = &RegistryCalls::Create;
        ksidle::Seams().regQueryValueEx = &RegistryCalls::Read;
        ksidle::Seams().regSetValueEx = &RegistryCalls::Write;
    }
    void TearDown() override { ksidle::ResetSeams(); }

    // `first`, then `verb` for each of the named values in the key's order.
    static std::vector<std::wstring> CallsThen(std::vector<std::wstring> first,
                                               const wchar_t* verb) {
        for (const NamedValue& value : kDefaultKey)
            first.push_back(verb + std::wstring(value.name));
        return first;
    }
    // The calls seen, without the reads and writes of values that kDefaultKey does not name;
    // those of every setting are counted: each value is read, and a new key receives those of
    // the settings that are not opt-in.
    static std::vector<std::wstring> SeenOfNamedValues() {
        std::vector<std::wstring> kept;
        std::size_t reads = 0;
        std::size_t namedReads = 0;
        std::size_t writes = 0;
        std::size_t namedWrites = 0;
        for (const std::wstring& call : RegistryCalls::seen) {
            const std::size_t space = call.find(L' ');
            const std::wstring verb = call.substr(0, space);
            if (verb == L"read" || verb == L"write") {
                const bool read = verb == L"read";
                (read ? reads : writes) += 1;
                if (!IsNamed(call.substr(space + 1)))
                    continue;
                (read ? namedReads : namedWrites) += 1;
            }
            kept.push_back(call);
        }
        EXPECT_EQ(reads, namedReads / std::size(kDefaultKey) * ksidle::kConfiguredValueCount)
            << "a read per setting and source";
        EXPECT_EQ(writes, namedWrites / std::size(kDefaultKey) * kNewKeyValueCount)
            << "a write per setting and source that a new key holds";
        return kept;
    }
    static std::vector<std::wstring> OpenThen(const wchar_t* verb) {
        return CallsThen({L"open"}, verb);
    }
    // `calls`, then the policy key's open, which finds none.
    static std::vector<std::wstring> ThenNoPolicy(std::vector<std::wstring> calls) {
        calls.push_back(L"open policy");
        return calls;
    }
};

TEST_F(ConfigurationCalls, PresentKeyIsOpenedForReadingOnlyAndReadInTheKeysOrder) {
    WriteKey(AllDistinct());
    PwrManagerTool manager;
    EXPECT_EQ(SeenOfNamedValues(), ThenNoPolicy(OpenThen(L"read ")));
    // A standard user may open the keys of HKEY_LOCAL_MACHINE for reading only; asking for more
    // would lose the configuration for every such user. Wine grants whatever access is asked
    // for, whatever the key's security says, so the access is checked where it is asked for.
    EXPECT_EQ(RegistryCalls::openAccess & ~static_cast<REGSAM>(KEY_READ | KEY_WOW64_RES), 0u);
    EXPECT_NE(RegistryCalls::openAccess & KEY_QUERY_VALUE, 0u);
    // The policy key likewise, in the 64-bit view whatever this program's architecture.
    EXPECT_EQ(RegistryCalls::policyAccess, static_cast<REGSAM>(KEY_READ | KEY_WOW64_64KEY));
}

// A key created volatile would be gone after the next restart. Below a volatile key only
// volatile keys can be created, which is how the test tells.
TEST_F(ConfigurationCalls, AbsentKeyIsCreatedToStayAndFilledInTheKeysOrder) {
    PwrManagerTool manager;
    // The policy key is looked for before the configuration key is created.
    EXPECT_EQ(SeenOfNamedValues(), CallsThen({L"open", L"open policy", L"create"}, L"write "));

    const auto createChild = [](const std::wstring& parent, DWORD options) {
        HKEY key = nullptr;
        const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (parent + L"\\Child").c_str(), 0,
                                               nullptr, options, KEY_READ, nullptr, &key, nullptr);
        if (key != nullptr)
            RegCloseKey(key);
        return status;
    };
    EXPECT_EQ(createChild(kKeyPath, REG_OPTION_NON_VOLATILE), ERROR_SUCCESS);

    // The tell works: below a volatile key a lasting one is refused.
    const std::wstring volatileKey = L"Software\\Volatile";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, volatileKey.c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(createChild(volatileKey, REG_OPTION_NON_VOLATILE),
              static_cast<LSTATUS>(ERROR_CHILD_MUST_BE_VOLATILE));
}

} // namespace

namespace {

// Only a key that the manager has just created receives the defaults. One that exists is an
// administrator's: when it cannot be read, or appears between the open and the creation, the
// manager holds the defaults and writes nothing into it.
struct OpenCase {
    const char* what;
    bool keyThere;
    LSTATUS openFails;   // ERROR_SUCCESS: the open goes to the registry
    LSTATUS createFails; // likewise for the creation
    std::vector<std::wstring> calls;
    ksidle::KeyFinding finding;
};

const std::vector<std::wstring> kOpenOnly = {L"open", L"open policy"};
const std::vector<std::wstring> kOpenAndCreate = {L"open", L"open policy", L"create"};

const OpenCase kOpenCases[] = {
    // Access that allows setting values but not reading them.
    {"key that may not be read", true, ERROR_ACCESS_DENIED, ERROR_SUCCESS, kOpenOnly,
     ksidle::KeyFinding::Unreadable},
    {"key that cannot be opened otherwise", true, ERROR_KEY_DELETED, ERROR_SUCCESS, kOpenOnly,
     ksidle::KeyFinding::Unreadable},
    {"key made by somebody else after the open found none", true, ERROR_FILE_NOT_FOUND,
     ERROR_SUCCESS, kOpenAndCreate, ksidle::KeyFinding::Missing},
    {"missing key that may not be created", false, ERROR_SUCCESS, ERROR_ACCESS_DENIED,
     kOpenAndCreate, ksidle::KeyFinding::Missing},
};

TEST_F(ConfigurationCalls, AnExistingKeyIsNeverWrittenAndAnUnreadableOneHoldsTheDefaults) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm;
        const std::vector<RawValue> stored = {Dword(L"m_acDemoteThreshold", 80),
                                              Raw(L"m_dcDemoteThreshold", REG_SZ, {'5', 0, 0, 0})};
        if (c.keyThere)
            WriteKey(stored);
        RegistryCalls::seen.clear();
        RegistryCalls::openFails = c.openFails;
        RegistryCalls::createFails = c.createFails;

        PwrManagerTool manager;
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), kConfiguredDefaults);
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager), kConfiguredDefaults);
        EXPECT_EQ(SeenOfNamedValues(), c.calls);

        RegistryCalls::seen.clear();
        const ksidle::ConfigurationReading reading = ksidle::ReadConfiguration();
        EXPECT_EQ(reading.key, c.finding);
        const bool unreadable = c.finding == ksidle::KeyFinding::Unreadable;
        if (unreadable) {
            EXPECT_EQ(reading.keyStatus, c.openFails);
        }
        // Each value tells why its stored number, if any, is not held.
        for (const ksidle::ConfiguredValue& value : reading.values) {
            SCOPED_TRACE(ksidle::ValueName(value));
            EXPECT_EQ(value.finding, unreadable ? ksidle::ValueFinding::KeyUnreadable
                                                : ksidle::ValueFinding::Missing);
            EXPECT_EQ(value.status, unreadable ? c.openFails : ERROR_SUCCESS);
        }
        EXPECT_EQ(SeenOfNamedValues(), kOpenOnly) << "a reading alone never creates the key";

        std::vector<RawValue> after;
        ASSERT_EQ(KeyValues(after), c.keyThere);
        ASSERT_EQ(after.size(), c.keyThere ? stored.size() : 0u);
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, stored[i].name);
            EXPECT_EQ(after[i].type, stored[i].type);
            EXPECT_EQ(after[i].data, stored[i].data);
        }
    }
}

} // namespace

namespace {

// The two values that choose when the process holds: a number in range is taken, one out of
// range or of another kind is its default, and a missing one the default, whether read with
// the idle settings or alone for a first plug-in.
struct HoldModeCase {
    const char* what;
    std::vector<RawValue> stored;
    ksidle::ValueFinding whileRunningFinding;
    DWORD whileRunning;
    ksidle::ValueFinding delayFinding;
    DWORD delayMs;
    bool outOfRange; // either value
};

const HoldModeCase kHoldModeCases[] = {
    {"absent", {}, ksidle::ValueFinding::Missing, 0, ksidle::ValueFinding::Missing, 5000, false},
    {"on with a delay",
     {Dword(L"m_holdWhileRunning", 1), Dword(L"m_releaseDelayMs", 250)},
     ksidle::ValueFinding::Used,
     1,
     ksidle::ValueFinding::Used,
     250,
     false},
    {"both ends of the ranges",
     {Dword(L"m_holdWhileRunning", 0), Dword(L"m_releaseDelayMs", 600000)},
     ksidle::ValueFinding::Used,
     0,
     ksidle::ValueFinding::Used,
     600000,
     false},
    {"no delay",
     {Dword(L"m_releaseDelayMs", 0)},
     ksidle::ValueFinding::Missing,
     0,
     ksidle::ValueFinding::Used,
     0,
     false},
    {"out of range",
     {Dword(L"m_holdWhileRunning", 2), Dword(L"m_releaseDelayMs", 600001)},
     ksidle::ValueFinding::Used,
     0,
     ksidle::ValueFinding::Used,
     5000,
     true},
    {"text for a number",
     {Raw(L"M_HOLDWHILERUNNING", REG_SZ, {'1', 0, 0, 0})},
     ksidle::ValueFinding::WrongKind,
     0,
     ksidle::ValueFinding::Missing,
     5000,
     false},
};

TEST(ConfigurationKey, HoldModeValuesTakeWhatIsInRangeAndTheDefaultsOtherwise) {
    for (const HoldModeCase& c : kHoldModeCases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm;
        WriteKey(c.stored);
        const ksidle::HoldMode alone = ksidle::ReadHoldMode();
        const ksidle::HoldMode withSettings = ksidle::ReadConfiguration().mode;
        for (const ksidle::HoldMode& mode : {alone, withSettings}) {
            const ksidle::HoldModeValue& whileRunning = mode[ksidle::kHoldWhileRunning];
            const ksidle::HoldModeValue& delay = mode[ksidle::kReleaseDelayMs];
            EXPECT_EQ(whileRunning.finding, c.whileRunningFinding);
            EXPECT_EQ(whileRunning.held, c.whileRunning);
            EXPECT_EQ(delay.finding, c.delayFinding);
            EXPECT_EQ(delay.held, c.delayMs);
            EXPECT_EQ(whileRunning.OutOfRange() || delay.OutOfRange(), c.outOfRange);
        }
        // They are none of the idle settings, which keep their defaults.
        const ksidle::ConfigurationReading reading = ksidle::ReadConfiguration();
        EXPECT_EQ(reading.ac, kConfiguredDefaults);
        EXPECT_TRUE(ksidle::OtherValueNames().empty());
    }
}

TEST(ConfigurationKey, NewKeyHoldsTheSettingsValuesAlone) {
    const ksidle::test::RegistryOverride hklm;
    { PwrManagerTool manager; }
    std::vector<RawValue> values;
    ASSERT_TRUE(KeyValues(values));
    std::vector<std::wstring> names;
    for (const RawValue& value : values)
        names.push_back(value.name);
    std::vector<std::wstring> settings = NewKeyValueNames();
    std::sort(names.begin(), names.end());
    std::sort(settings.begin(), settings.end());
    EXPECT_EQ(names, settings);
    EXPECT_EQ(ksidle::ReadHoldMode()[ksidle::kHoldWhileRunning].finding,
              ksidle::ValueFinding::Missing);
}

} // namespace

namespace {

// Writes the policy key under the isolated HKLM, in the view the module reads it in.
void WritePolicy(const std::vector<RawValue>& values) {
    ksidle::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, ksidle::kPolicyKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    for (const RawValue& v : values)
        RegSetValueExW(key.get(), v.name.c_str(), 0, v.type, v.data.data(),
                       static_cast<DWORD>(v.data.size()));
}

// A policy value takes the place of the configuration key's when it is a four-byte REG_DWORD,
// in range or not; for the values that choose when the process holds, only in range. Anything
// else leaves the configuration key's value, or the default, and the reading says why.
struct PolicyCase {
    const char* what;
    std::vector<RawValue> configured;
    std::vector<RawValue> policy;
    const wchar_t* name; // the value looked at
    DWORD held;
    ksidle::ValueOrigin origin;
    ksidle::ValueFinding policyFinding;
};

const PolicyCase kPolicyCases[] = {
    {"policy over the key",
     {Dword(L"m_acDemoteThreshold", 60)},
     {Dword(L"m_acDemoteThreshold", 80)},
     L"m_acDemoteThreshold",
     80,
     ksidle::ValueOrigin::Policy,
     ksidle::ValueFinding::Used},
    {"policy over the default",
     {},
     {Dword(L"m_dcIdleDisable", 0)},
     L"m_dcIdleDisable",
     0,
     ksidle::ValueOrigin::Policy,
     ksidle::ValueFinding::Used},
    {"policy out of range, used as it stands",
     {Dword(L"m_acPromoteThreshold", 20)},
     {Dword(L"m_acPromoteThreshold", 150)},
     L"m_acPromoteThreshold",
     150,
     ksidle::ValueOrigin::Policy,
     ksidle::ValueFinding::Used},
    {"policy of another name leaves the key's",
     {Dword(L"m_dcIdelTimeCheck", 7)},
     {Dword(L"m_acIdelTimeCheck", 9)},
     L"m_dcIdelTimeCheck",
     7,
     ksidle::ValueOrigin::ConfigurationKey,
     ksidle::ValueFinding::Missing},
    // What `reg add ... /d 80` stores in a policy: it does not count.
    {"policy text leaves the key's",
     {Dword(L"m_acDemoteThreshold", 60)},
     {Raw(L"m_acDemoteThreshold", REG_SZ, {'8', 0, '0', 0, 0, 0})},
     L"m_acDemoteThreshold",
     60,
     ksidle::ValueOrigin::ConfigurationKey,
     ksidle::ValueFinding::WrongKind},
    {"policy of eight bytes leaves the default",
     {},
     {Raw(L"m_dcIdleThresholdScaling", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0})},
     L"m_dcIdleThresholdScaling",
     0,
     ksidle::ValueOrigin::Default,
     ksidle::ValueFinding::WrongKind},
    {"a key's text stays no number under no policy",
     {Raw(L"m_acIdleDisable", REG_SZ, {'0', 0, 0, 0})},
     {},
     L"m_acIdleDisable",
     1,
     ksidle::ValueOrigin::Default,
     ksidle::ValueFinding::Missing},
};

TEST(PolicyKey, APolicyNumberTakesTheKeysPlaceAndAnythingElseLeavesIt) {
    for (const PolicyCase& c : kPolicyCases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm;
        WriteKey(c.configured);
        WritePolicy(c.policy);

        PwrManagerTool manager;
        const ksidle::ConfigurationReading reading = ksidle::ReadConfiguration();
        EXPECT_EQ(reading.policyKey, ksidle::KeyFinding::Read);
        const ksidle::ConfiguredValue& value = Finding(reading, c.name);
        const ProcessorIdleSettings& held = value.source == ksidle::PowerSource::Ac
                                                ? PwrManagerToolProbe::ConfiguredAc(manager)
                                                : PwrManagerToolProbe::ConfiguredDc(manager);
        EXPECT_EQ(ksidle::FieldOf(held, value.setting), c.held);
        EXPECT_EQ(value.held, c.held);
        EXPECT_EQ(value.origin, c.origin);
        EXPECT_EQ(value.policy.finding, c.policyFinding);
        if (c.policyFinding == ksidle::ValueFinding::WrongKind) {
            EXPECT_EQ(value.policy.storedType, c.policy.front().type);
            EXPECT_EQ(value.policy.storedSize, c.policy.front().data.size());
        }
        EXPECT_EQ(reading.ac, PwrManagerToolProbe::ConfiguredAc(manager));
        EXPECT_EQ(reading.dc, PwrManagerToolProbe::ConfiguredDc(manager));
    }
}

TEST(PolicyKey, HoldModeTakesAPolicyNumberOnlyInItsRange) {
    const ksidle::test::RegistryOverride hklm;
    WriteKey({Dword(L"m_holdWhileRunning", 0), Dword(L"m_releaseDelayMs", 250)});
    WritePolicy({Dword(L"m_holdWhileRunning", 1), Dword(L"m_releaseDelayMs", 600001)});
    for (const ksidle::HoldMode& mode :
         {ksidle::ReadHoldMode(), ksidle::ReadConfiguration().mode}) {
        const ksidle::HoldModeValue& whileRunning = mode[ksidle::kHoldWhileRunning];
        const ksidle::HoldModeValue& delay = mode[ksidle::kReleaseDelayMs];
        EXPECT_EQ(whileRunning.held, 1u);
        EXPECT_EQ(whileRunning.origin, ksidle::ValueOrigin::Policy);
        EXPECT_FALSE(whileRunning.OutOfRange() || whileRunning.PolicyOutOfRange());
        EXPECT_EQ(delay.held, 250u);
        EXPECT_EQ(delay.origin, ksidle::ValueOrigin::ConfigurationKey);
        EXPECT_TRUE(delay.PolicyOutOfRange());
        EXPECT_FALSE(delay.OutOfRange());
    }
}

// m_holdOnBattery, letter for letter: 1 unless a key has 0 or 1 for it; a policy number out of
// range does not count.
TEST(PolicyKey, HoldOnBatteryIsOneUnlessAKeySaysZero) {
    const struct {
        const char* what;
        std::vector<RawValue> key;
        std::vector<RawValue> policy;
        DWORD held;
        ksidle::ValueOrigin origin;
    } cases[] = {
        {"absent", {}, {}, 1, ksidle::ValueOrigin::Default},
        {"zero", {Dword(L"m_holdOnBattery", 0)}, {}, 0, ksidle::ValueOrigin::ConfigurationKey},
        {"one", {Dword(L"m_holdOnBattery", 1)}, {}, 1, ksidle::ValueOrigin::ConfigurationKey},
        {"out of range", {Dword(L"m_holdOnBattery", 2)}, {}, 1, ksidle::ValueOrigin::Default},
        {"text",
         {Raw(L"m_holdOnBattery", REG_SZ, {'0', 0, 0, 0})},
         {},
         1,
         ksidle::ValueOrigin::Default},
        {"policy zero over one",
         {Dword(L"m_holdOnBattery", 1)},
         {Dword(L"m_holdOnBattery", 0)},
         0,
         ksidle::ValueOrigin::Policy},
        {"policy out of range over zero",
         {Dword(L"m_holdOnBattery", 0)},
         {Dword(L"m_holdOnBattery", 3)},
         0,
         ksidle::ValueOrigin::ConfigurationKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm;
        WriteKey(c.key);
        if (!c.policy.empty())
            WritePolicy(c.policy);
        for (const ksidle::HoldMode& mode :
             {ksidle::ReadHoldMode(), ksidle::ReadConfiguration().mode}) {
            const ksidle::HoldModeValue& onBattery = mode[ksidle::kHoldOnBattery];
            EXPECT_EQ(onBattery.held, c.held);
            EXPECT_EQ(onBattery.origin, c.origin);
        }
        EXPECT_TRUE(ksidle::OtherValueNames().empty()) << "a value of the module's own";
    }
}

TEST(PolicyKey, RemovingAPolicyValueBringsTheKeysBackAtTheNextManager) {
    const ksidle::test::RegistryOverride hklm;
    WriteKey({Dword(L"m_acDemoteThreshold", 60)});
    WritePolicy({Dword(L"m_acDemoteThreshold", 80)});
    {
        PwrManagerTool first;
        EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(first).demoteThreshold, 80u);
    }
    ksidle::UniqueRegKey policy;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ksidle::kPolicyKey, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, policy.put()),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(policy.get(), L"m_acDemoteThreshold"), ERROR_SUCCESS);
    PwrManagerTool second;
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(second).demoteThreshold, 60u);
}

// A new configuration key holds the defaults, never what a policy sets: with the policy gone,
// the machine is as it would have been without it.
TEST(PolicyKey, ANewKeyHoldsTheDefaultsWhateverThePolicySets) {
    const ksidle::test::RegistryOverride hklm;
    WritePolicy({Dword(L"m_acDemoteThreshold", 80), Dword(L"m_holdWhileRunning", 1)});
    PwrManagerTool manager;
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager).demoteThreshold, 80u);
    std::vector<RawValue> values;
    ASSERT_TRUE(KeyValues(values));
    EXPECT_EQ(values.size(), kNewKeyValueCount);
    for (const RawValue& value : values) {
        if (value.name == L"m_acDemoteThreshold") {
            EXPECT_EQ(value.data, Dword(L"", 99).data);
        }
    }
}

// With a policy key, its values are read after the configuration key's, in the same order,
// and before a missing configuration key is created; nothing is ever created or written there.
// One that may not be read leaves the configuration key's values, and each value says so.
TEST_F(ConfigurationCalls, APolicyKeyIsReadAfterTheKeyAndNeverWritten) {
    WritePolicy({Dword(L"m_dcDemoteThreshold", 33)});
    PwrManagerTool manager;
    std::vector<std::wstring> expected = CallsThen({L"open", L"open policy"}, L"read ");
    expected.push_back(L"create");
    EXPECT_EQ(SeenOfNamedValues(), CallsThen(expected, L"write "));
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager).demoteThreshold, 33u);

    WriteKey({Dword(L"m_dcDemoteThreshold", 44)});
    RegistryCalls::seen.clear();
    RegistryCalls::policyOpenFails = ERROR_ACCESS_DENIED;
    const ksidle::ConfigurationReading reading =
        ksidle::ReadConfiguration(ksidle::ReadScope::Settings);
    EXPECT_EQ(SeenOfNamedValues(), ThenNoPolicy(OpenThen(L"read ")));
    EXPECT_EQ(reading.policyKey, ksidle::KeyFinding::Unreadable);
    EXPECT_EQ(reading.policyKeyStatus, ERROR_ACCESS_DENIED);
    EXPECT_EQ(reading.dc.demoteThreshold, 44u);
    for (const ksidle::ConfiguredValue& value : reading.values)
        EXPECT_EQ(value.policy.finding, ksidle::ValueFinding::KeyUnreadable)
            << ksidle::ValueName(value);
}

// The idle state maximum is opt-in: held only where a number is configured for it, in either
// key, its AC and DC names each on its own; a value that is no number configures nothing. The
// reading and the manager agree on what is held.
struct OptInCase {
    const char* what;
    std::vector<RawValue> configured;
    std::vector<RawValue> policy;
    bool acHeld;
    bool dcHeld;
    DWORD ac; // what the hold takes where held
    DWORD dc;
};

const OptInCase kOptInCases[] = {
    {"none", {}, {}, false, false, 0, 0},
    {"the AC name alone", {Dword(L"m_acIdleStateMaximum", 0)}, {}, true, false, 0, 0},
    {"both names",
     {Dword(L"m_acIdleStateMaximum", 1), Dword(L"m_dcIdleStateMaximum", 3)},
     {},
     true,
     true,
     1,
     3},
    {"the policy's DC name alone", {}, {Dword(L"m_dcIdleStateMaximum", 2)}, false, true, 0, 2},
    {"names in another case", {Dword(L"M_DCIDLESTATEMAXIMUM", 4)}, {}, false, true, 0, 4},
    {"text is no number",
     {Raw(L"m_acIdleStateMaximum", REG_SZ, {'0', 0, 0, 0})},
     {},
     false,
     false,
     0,
     0},
    {"out of range, held as it stands",
     {Dword(L"m_acIdleStateMaximum", 40)},
     {},
     true,
     false,
     40,
     0},
};

TEST(IdleStateMaximum, IsHeldOnlyWhereANumberIsConfiguredForIt) {
    using ksidle::kIdleStateMaximum;
    using ksidle::PowerSource;
    for (const OptInCase& c : kOptInCases) {
        SCOPED_TRACE(c.what);
        const ksidle::test::RegistryOverride hklm;
        if (!c.configured.empty())
            WriteKey(c.configured);
        if (!c.policy.empty())
            WritePolicy(c.policy);
        const PwrManagerTool manager;
        const ksidle::ConfigurationReading reading = ksidle::ReadConfiguration();
        const auto expected = static_cast<ValueMask>(
            (c.acHeld ? ksidle::ValueBit(PowerSource::Ac, kIdleStateMaximum) : 0) |
            (c.dcHeld ? ksidle::ValueBit(PowerSource::Dc, kIdleStateMaximum) : 0));
        EXPECT_EQ(reading.optInConfigured, expected);
        EXPECT_EQ(PwrManagerToolProbe::OptInConfigured(manager), expected);
        for (const ksidle::ConfiguredValue& value : reading.values) {
            if (value.setting != kIdleStateMaximum) {
                EXPECT_FALSE(value.NotHeld()) << ksidle::ValueName(value);
                continue;
            }
            const bool ac = value.source == PowerSource::Ac;
            EXPECT_EQ(value.NotHeld(), !(ac ? c.acHeld : c.dcHeld)) << ksidle::ValueName(value);
            if (!value.NotHeld()) {
                EXPECT_EQ(value.held, ac ? c.ac : c.dc);
                EXPECT_EQ(ksidle::FieldOf(ac ? reading.ac : reading.dc, kIdleStateMaximum),
                          ac ? c.ac : c.dc);
            }
        }
        // Nothing of it goes into a key: a missing one is created without it.
        if (c.configured.empty()) {
            std::vector<RawValue> values;
            ASSERT_TRUE(KeyValues(values));
            for (const RawValue& value : values)
                EXPECT_EQ(value.name.find(L"IdleStateMaximum"), std::wstring::npos);
        }
    }
}

} // namespace
