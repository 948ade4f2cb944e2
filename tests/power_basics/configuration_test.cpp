#include "manager_probe.h"
#include "seams.h"
#include "test_support.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kKeyPath[] = L"Software\\Ambrel\\IDLE_Monitor";

// The ten values in the key's order with their defaults.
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

constexpr ProcessorIdleSettings kConfiguredDefaults{50000, 99, 10, 1, 0};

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

TEST_F(Configuration, AbsentKeyIsCreatedWithTheTenDefaultDwords) {
    PwrManagerTool manager;
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), kConfiguredDefaults);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager), kConfiguredDefaults);

    // Ten values and no others, each a four-byte REG_DWORD. The registry keeps its own order,
    // so each is looked up by name.
    std::vector<RawValue> values;
    ASSERT_TRUE(KeyValues(values));
    EXPECT_EQ(values.size(), std::size(kDefaultKey));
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

// Key order is demote, scaling, disable, promote, time check with AC before DC, so
// AllDistinct() gives AC {1008, 1000, 1006, 1004, 1002} and DC {1009, 1001, 1007, 1005, 1003}
// in field order.
const KeyCase kKeyCases[] = {
    {"all ten present",
     AllDistinct(),
     {1008, 1000, 1006, 1004, 1002},
     {1009, 1001, 1007, 1005, 1003}},
    {"empty key", {}, kConfiguredDefaults, kConfiguredDefaults},
    {"ac idle disable only",
     {Dword(L"m_acIdleDisable", 0)},
     {50000, 99, 10, 0, 0},
     kConfiguredDefaults},
    {"dc demote threshold feeds only dc",
     {Dword(L"m_dcDemoteThreshold", 55)},
     kConfiguredDefaults,
     {50000, 55, 10, 1, 0}},
    {"ac time check feeds only ac",
     {Dword(L"m_acIdelTimeCheck", 7)},
     {7, 99, 10, 1, 0},
     kConfiguredDefaults},
    {"ac and dc of one setting differ",
     {Dword(L"m_acPromoteThreshold", 20), Dword(L"m_dcPromoteThreshold", 30)},
     {50000, 99, 20, 1, 0},
     {50000, 99, 30, 1, 0}},
    {"names are exact: the correct spelling is not read",
     {Dword(L"m_acIdleTimeCheck", 7)},
     kConfiguredDefaults,
     kConfiguredDefaults},
    {"more than four bytes keeps the default",
     {Raw(L"m_acDemoteThreshold", REG_BINARY, {1, 2, 3, 4, 5}),
      Raw(L"m_dcIdelTimeCheck", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0})},
     kConfiguredDefaults,
     kConfiguredDefaults},
    // 50000 is 0x0000C350: one byte replaces only the low byte.
    {"wrong type of one byte replaces only that byte",
     {Raw(L"m_acIdelTimeCheck", REG_BINARY, {0x07})},
     {0xC307, 99, 10, 1, 0},
     kConfiguredDefaults},
    {"wrong type of four bytes is taken as it comes",
     {Raw(L"m_dcIdleDisable", REG_BINARY, {0x78, 0x56, 0x34, 0x12})},
     kConfiguredDefaults,
     {50000, 99, 10, 0x12345678, 0}},
    {"string of four bytes",
     {Raw(L"m_acPromoteThreshold", REG_SZ, {'7', 0, 0, 0})},
     {50000, 99, 0x37, 1, 0},
     kConfiguredDefaults},
    {"empty value keeps the default",
     {Raw(L"m_dcIdleThresholdScaling", REG_BINARY, {})},
     kConfiguredDefaults,
     kConfiguredDefaults},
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
    constexpr ProcessorIdleSettings kJunk{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    PwrManagerToolProbe::ConfiguredAc(manager) = kJunk;
    PwrManagerToolProbe::ConfiguredDc(manager) = kJunk;
    PwrManagerToolProbe::Load(manager);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredAc(manager), kConfiguredDefaults);
    EXPECT_EQ(PwrManagerToolProbe::ConfiguredDc(manager),
              (ProcessorIdleSettings{50000, 7, 10, 1, 0}));
}

} // namespace

namespace {

// The configuration's registry calls, in the order they are made: "open", "read <name>" and
// "write <name>", and the access that the open asked for.
struct RegistryCalls {
    static inline std::vector<std::wstring> seen;
    static inline REGSAM openAccess = 0;

    static LSTATUS WINAPI Open(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
        seen.push_back(L"open");
        openAccess = access;
        return RegOpenKeyExW(root, path, options, access, key);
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
        ksidle::Seams().regOpenKeyEx = &RegistryCalls::Open;
        ksidle::Seams().regQueryValueEx = &RegistryCalls::Read;
        ksidle::Seams().regSetValueEx = &RegistryCalls::Write;
    }
    void TearDown() override { ksidle::ResetSeams(); }

    // The open, then `verb` for each of the ten values in the key's order.
    static std::vector<std::wstring> OpenThen(const wchar_t* verb) {
        std::vector<std::wstring> calls = {L"open"};
        for (const NamedValue& value : kDefaultKey)
            calls.push_back(verb + std::wstring(value.name));
        return calls;
    }
};

TEST_F(ConfigurationCalls, PresentKeyIsOpenedForReadingOnlyAndReadInTheKeysOrder) {
    WriteKey(AllDistinct());
    PwrManagerTool manager;
    EXPECT_EQ(RegistryCalls::seen, OpenThen(L"read "));
    // A standard user may open the keys of HKEY_LOCAL_MACHINE for reading only; asking for more
    // would lose the configuration for every such user. Wine grants whatever access is asked
    // for, whatever the key's security says, so the access is checked where it is asked for.
    EXPECT_EQ(RegistryCalls::openAccess & ~static_cast<REGSAM>(KEY_READ | KEY_WOW64_RES), 0u);
    EXPECT_NE(RegistryCalls::openAccess & KEY_QUERY_VALUE, 0u);
}

// A key created volatile would be gone after the next restart. Below a volatile key only
// volatile keys can be created, which is how the test tells.
TEST_F(ConfigurationCalls, AbsentKeyIsCreatedToStayAndFilledInTheKeysOrder) {
    PwrManagerTool manager;
    EXPECT_EQ(RegistryCalls::seen, OpenThen(L"write "));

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
