#include "module_path.h"
#include "unique_resource.h"
#include "journal_fixture.h"
#include "text.h"
#include "proc_address.h"

#include "configuration.h"
#include "guid_text.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "pwr_manager_tool.h"
#include "setting_values.h"
#include "sim_settings.h"
#include "standard_schemes.h"

#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace ksidle::simmachine {
namespace {

constexpr bool kIs64Bit = sizeof(void*) == 8;
constexpr wchar_t kJournalRoot[] = L"Software\\Ambrel\\IDLE_Monitor\\Holds";

std::string LabelOfValue(std::size_t i) {
    return ValueLabelOf(SettingOfValue(i), SourceOfValue(i));
}

const GUID& SettingIdOfValue(std::size_t i) {
    return kIdleSettings[SettingOfValue(i)].id;
}

bool IsAc(std::size_t i) {
    return SourceOfValue(i) == PowerSource::Ac;
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileBytes(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

void DeleteJournal() {
    const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, kJournalRoot);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    RegDeleteKeyW(HKEY_CURRENT_USER, kJournalRoot);
}

// A missing key makes the next holder create it with the defaults.
void DeleteConfiguration() {
    for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, view, 0);
}

} // namespace

std::string Text(const GUID& guid) {
    return PwrManagerTool::FormatGuid(guid);
}

SchemeValues ValuesOf(const sim::StandardScheme& scheme) {
    return test::SchemeValuesOf(scheme.ac, scheme.dc);
}

SchemeValues DefaultConfigured(const GUID& scheme) {
    for (const sim::StandardScheme& standard : sim::kStandardSchemes) {
        if (!GuidsEqual(standard.id, scheme))
            continue;
        const SchemeValues own = ValuesOf(standard);
        return SchemeValues{test::HeldOver(own.ac, ConfiguredDefaults()),
                            test::HeldOver(own.dc, ConfiguredDefaults())};
    }
    throw std::logic_error("not a standard scheme: " + Text(scheme));
}

SchemeValues Recorded(const SchemeValues& values) {
    return SchemeValues{test::Recorded(values.ac), test::Recorded(values.dc)};
}

SchemeValues With(SchemeValues values, std::size_t i, DWORD value) {
    ValueAt(values, i) = value;
    return values;
}

void Set(const std::wstring& scheme, const std::wstring& setting, const std::wstring& source,
         DWORD value) {
    const ProgramResult result =
        Simpower({L"set", scheme, setting, source, std::to_wstring(value)});
    ASSERT_EQ(result.exitCode, 0u) << result.err;
}

Architecture OwnArchitecture() {
    return Architecture{kIs64Bit ? "x64" : "x86", ProgramFolder(),
                        kIs64Bit ? KEY_WOW64_64KEY : KEY_WOW64_32KEY};
}

std::optional<Architecture> X86BesideThisBuild() {
    if (!kIs64Bit)
        return std::nullopt;
    const std::wstring bin = ProgramFolder() + L"\\..\\..\\x86\\bin";
    if (!FileExists(bin + L"\\journal_holder.exe") || !FileExists(bin + L"\\ksidle.ax"))
        return std::nullopt;
    return Architecture{"x86", bin, KEY_WOW64_32KEY};
}

bool LibraryInstalledFor(const Architecture& arch) {
    wchar_t system[MAX_PATH] = {};
    const UINT length = arch.configurationView == KEY_WOW64_32KEY && kIs64Bit
                            ? GetSystemWow64DirectoryW(system, MAX_PATH)
                            : GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    const std::string installed = FileBytes(std::wstring(system) + L"\\powrprof.dll");
    return !installed.empty() && installed == FileBytes(arch.bin + L"\\sim\\PowrProf.dll");
}

void JournalTest::SetUp() {
    client = std::make_unique<sim::SimClient>(
        UniqueModule(LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)));
    ASSERT_TRUE(client->UsesSharedStore()) << "not a simulated machine";
    ASSERT_TRUE(client->LoadStandardSchemes());
    DeleteJournal();
    DeleteConfiguration();
    Remember();
    // Every holder this test starts cycles at the shortened period.
    sim::SetCyclePause(kOnePeriodMs);
}

void JournalTest::TearDown() {
    DeleteJournal();
    DeleteConfiguration();
    if (client)
        client->LoadStandardSchemes();
}

MachineState JournalTest::ReadMachine() const {
    MachineState state;
    state.active = Text(client->Active());
    const auto enumerate =
        ProcAddress<decltype(PowerPolicyApi::PowerEnumerate)>(client->module(), "PowerEnumerate");
    GUID scheme{};
    DWORD size = sizeof scheme;
    for (ULONG i = 0; enumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, i,
                                reinterpret_cast<UCHAR*>(&scheme), &size) == ERROR_SUCCESS;
         ++i, size = sizeof scheme)
        state.schemes[Text(scheme)] = Values(scheme);
    return state;
}

void JournalTest::ExpectMachine(const MachineState& expected) const {
    const MachineState now = ReadMachine();
    std::ostringstream wrong;
    if (now.active != expected.active)
        wrong << "active scheme " << now.active << ", expected " << expected.active << "\n";
    for (const auto& [key, values] : expected.schemes) {
        const auto found = now.schemes.find(key);
        if (found == now.schemes.end()) {
            wrong << key << " is missing\n";
            continue;
        }
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            if (ValueAt(found->second, i) != ValueAt(values, i))
                wrong << key << " " << LabelOfValue(i) << " is " << ValueAt(found->second, i)
                      << ", expected " << ValueAt(values, i) << "\n";
    }
    for (const auto& [key, values] : now.schemes)
        if (expected.schemes.count(key) == 0)
            wrong << key << " was not there before\n";
    // What the processor runs with: the active scheme's values, put into effect by activating it.
    const auto active = expected.schemes.find(expected.active);
    if (active != expected.schemes.end()) {
        const SchemeValues inEffect = ValuesInEffect();
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            if (ValueAt(inEffect, i) != ValueAt(active->second, i))
                wrong << "in effect " << LabelOfValue(i) << " is " << ValueAt(inEffect, i)
                      << ", expected the active scheme's " << ValueAt(active->second, i) << "\n";
    }
    EXPECT_EQ(wrong.str(), "");
}

SchemeValues JournalTest::Values(const GUID& scheme) const {
    SchemeValues values;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(values, i) = client->Carries(scheme, SettingIdOfValue(i), IsAc(i))
                                 ? client->Value(scheme, SettingIdOfValue(i), IsAc(i))
                                 : kNotCarried;
    return values;
}

SchemeValues JournalTest::ValuesInEffect() const {
    SchemeValues values;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        try {
            ValueAt(values, i) = client->ValueInEffect(SettingIdOfValue(i), IsAc(i));
        } catch (const std::runtime_error&) {
            ValueAt(values, i) = kNotCarried;
        }
    }
    return values;
}

void JournalTest::SetValues(const GUID& scheme, const SchemeValues& values) const {
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ASSERT_TRUE(client->SetValue(scheme, SettingIdOfValue(i), IsAc(i), ValueAt(values, i)));
}

void JournalTest::Configure(REGSAM view, const SchemeValues& values, ValueMask configured) const {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0,
                              KEY_SET_VALUE | view, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((configured & (1u << i)) == 0)
            continue;
        const IdleSettingInfo& setting = kIdleSettings[SettingOfValue(i)];
        const DWORD value = ValueAt(values, i);
        ASSERT_EQ(RegSetValueExW(key.get(), IsAc(i) ? setting.acValueName : setting.dcValueName, 0,
                                 REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }
}

void JournalTest::ConfigureHoldWhileRunning(DWORD releaseDelayMs) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0,
                              KEY_SET_VALUE | OwnArchitecture().configurationView, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const struct {
        HoldModeSetting setting;
        DWORD value;
    } values[] = {{kHoldWhileRunning, 1}, {kReleaseDelayMs, releaseDelayMs}};
    for (const auto& [setting, value] : values)
        RegSetValueExW(key, kHoldModeSettings[setting].valueName, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof(DWORD));
    RegCloseKey(key);
}

std::unique_ptr<HolderProcess> JournalTest::Start(const Architecture& arch,
                                                  const std::string& name) const {
    return std::make_unique<HolderProcess>(arch.bin, name + " (" + arch.name + ")");
}

std::unique_ptr<HolderProcess> JournalTest::StartHolding(const Architecture& arch,
                                                         const std::string& name) const {
    auto holder = Start(arch, name);
    holder->Hold();
    return holder;
}

RecoveryReport JournalTest::RecoverNow() const {
    const HMODULE library = client->module();
    PowerPolicyApi api;
    const auto bind = [&](auto& slot, const char* name) {
        slot = ProcAddress<std::remove_reference_t<decltype(slot)>>(library, name);
        EXPECT_NE(slot, nullptr) << name;
    };
    bind(api.PowerSetActiveScheme, "PowerSetActiveScheme");
    bind(api.PowerGetActiveScheme, "PowerGetActiveScheme");
    bind(api.PowerEnumerate, "PowerEnumerate");
    bind(api.PowerReadACValueIndex, "PowerReadACValueIndex");
    bind(api.PowerReadDCValueIndex, "PowerReadDCValueIndex");
    bind(api.PowerReadACValue, "PowerReadACValue");
    bind(api.PowerReadDCValue, "PowerReadDCValue");
    bind(api.PowerReadFriendlyName, "PowerReadFriendlyName");
    bind(api.PowerWriteACValueIndex, "PowerWriteACValueIndex");
    bind(api.PowerWriteDCValueIndex, "PowerWriteDCValueIndex");
    const auto journal = JournalSession::Begin();
    EXPECT_NE(journal, nullptr);
    return journal ? Recover(api, *journal, OwnEntries::Alive) : RecoveryReport{};
}

JournalContents JournalTest::ReadJournal() const {
    const auto journal = JournalSession::Begin();
    EXPECT_NE(journal, nullptr) << "the test cannot use the journal";
    return journal ? journal->ReadAll() : JournalContents{};
}

std::optional<HoldRecord> JournalTest::RecordOf(const GUID& scheme) const {
    for (HoldRecord& record : ReadJournal().records)
        if (GuidsEqual(record.scheme, scheme))
            return record;
    return std::nullopt;
}

void JournalTest::ExpectJournalEmpty() const {
    std::string names;
    for (const std::wstring& name : JournalValueNames())
        names += Utf8(name) + "\n";
    EXPECT_EQ(names, "") << "left in the journal";
}

std::wstring JournalTest::JournalKeyPath() {
    return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
}

void JournalTest::PutJournalValue(const std::wstring& name, DWORD type,
                                  const std::vector<BYTE>& bytes) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExW(key, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

std::vector<std::wstring> JournalTest::JournalValueNames() const {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[1024] = {};
        DWORD chars = 1024;
        if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    RegCloseKey(key);
    return names;
}

void CrossArchitectureTest::SetUp() {
    const std::optional<Architecture> beside = X86BesideThisBuild();
    if (!beside)
        GTEST_SKIP() << "needs the x86 build beside this x64 one (build/x86)";
    // Built but not installed would test the 32-bit holders against another library.
    ASSERT_TRUE(LibraryInstalledFor(*beside))
        << "the x86 build's simulated library is not the prefix's 32-bit one: run "
           "ctest --preset cross after building x86";
    x64 = OwnArchitecture();
    x86 = *beside;
    JournalTest::SetUp();
}

bool HasHolder(const HoldRecord& record, DWORD pid) {
    for (const HolderEntry& holder : record.holders)
        if (holder.id.processId == pid)
            return true;
    return false;
}

} // namespace ksidle::simmachine

namespace ksidle {

void PrintTo(const SchemeValues& values, std::ostream* os) {
    *os << "ac {";
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        *os << (i == kIdleSettingCount ? "} dc {" : i == 0 ? "" : ", ") << ValueAt(values, i);
    *os << "}";
}

} // namespace ksidle
