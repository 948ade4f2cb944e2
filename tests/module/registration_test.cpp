// What registration writes under HKEY_CLASSES_ROOT and what unregistration removes, in a class
// root of the test's own.
#include "plugin_class.h"
#include "module_path.h"
#include "proc_address.h"
#include "registration.h"
#include "test_support.h"
#include "text.h"
#include "unique_resource.h"

#include <windows.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ksidle::module_test {
namespace {

constexpr wchar_t kClassKey[] = L"CLSID\\{868DE3D7-1ED1-4698-AF07-0A4B57662572}";
constexpr wchar_t kServerKey[] = L"CLSID\\{868DE3D7-1ED1-4698-AF07-0A4B57662572}\\InprocServer32";

// Every value below a key, as "subkey path|value name" -> "type:data".
using RegistryDump = std::map<std::wstring, std::wstring>;

void DumpKey(HKEY key, const std::wstring& path, RegistryDump& dump) {
    dump[path + L"|"] += L""; // the key itself, even without values
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        BYTE data[2048];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        const std::wstring text =
            type == REG_SZ ? std::wstring(reinterpret_cast<const wchar_t*>(data)) : L"?";
        dump[path + L"|" + name] = std::to_wstring(type) + L":" + text;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        UniqueRegKey child;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, child.put()) == ERROR_SUCCESS)
            DumpKey(child.get(), path + L"\\" + name, dump);
    }
}

bool KeyExists(const wchar_t* path) {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

void CreateKey(const std::wstring& path, const wchar_t* valueName = nullptr) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    if (valueName != nullptr) {
        const DWORD one = 1;
        RegSetValueExW(key.get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                       sizeof one);
    }
}

class Registration : public testing::Test {
protected:
    RegistryDump Dump() const {
        RegistryDump dump;
        DumpKey(classes.root(), L"", dump);
        return dump;
    }

    RegistryDump Expected(const std::wstring& modulePath) const {
        return {
            {L"|", L""},
            {L"\\CLSID|", L""},
            {std::wstring(L"\\") + kClassKey + L"|", std::wstring(L"1:") + kKsIdlePluginName},
            {std::wstring(L"\\") + kServerKey + L"|", L"1:" + modulePath},
            {std::wstring(L"\\") + kServerKey + L"|ThreadingModel", L"1:Both"},
        };
    }

    test::RegistryOverride classes{HKEY_CLASSES_ROOT};
};

TEST_F(Registration, WritesTheServerEntriesAndNothingElse) {
    std::wstring program;
    ASSERT_EQ(ModuleFilePath(nullptr, program), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    const RegistryDump once = Dump();
    EXPECT_EQ(once, Expected(program));

    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(Dump(), once);
}

TEST_F(Registration, UnregistrationRemovesTheWholeClassKeyOnly) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    CreateKey(std::wstring(kClassKey) + L"\\Instance\\Foreign\\Deeper", L"Value");
    CreateKey(std::wstring(kServerKey) + L"\\Added");
    const std::wstring sibling = L"CLSID\\{00000000-1111-2222-3333-444444444444}";
    CreateKey(sibling + L"\\InprocServer32");

    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_TRUE(KeyExists((sibling + L"\\InprocServer32").c_str()));
}

TEST_F(Registration, UnregistrationOfAnAbsentClassSucceeds) {
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
}

// Under a class root deleted while its handle stays open every create and open fails, which
// stands for a registry that refuses the calls.
TEST_F(Registration, RegistryFailuresAreReportedNotSwallowed) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, classes.path().c_str()), ERROR_SUCCESS);
    EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_KEY_DELETED));
    // A class key that cannot be opened is not the same as an absent one.
    EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_KEY_DELETED));
}

// A registry link whose target does not exist: enumeration lists it, while opening it and
// deleting it both fail with ERROR_FILE_NOT_FOUND. Removed again through the link itself.
class DanglingLink {
public:
    explicit DanglingLink(const std::wstring& path) : m_path(path) {
        UniqueRegKey link;
        m_status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                                   REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                                   KEY_CREATE_LINK | KEY_SET_VALUE, nullptr, link.put(), nullptr);
        if (m_status != ERROR_SUCCESS)
            return;
        static constexpr wchar_t kTarget[] = L"\\Registry\\User\\nowhere";
        // The link's target is counted text without a terminator.
        m_status = RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                                  reinterpret_cast<const BYTE*>(kTarget),
                                  static_cast<DWORD>(sizeof kTarget - sizeof(wchar_t)));
    }
    ~DanglingLink() { Remove(); }
    DanglingLink(const DanglingLink&) = delete;
    DanglingLink& operator=(const DanglingLink&) = delete;

    LSTATUS status() const { return m_status; }

    LSTATUS Remove() {
        UniqueRegKey link;
        LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), REG_OPTION_OPEN_LINK,
                                       DELETE, link.put());
        if (status == ERROR_SUCCESS)
            status = RegDeleteKeyW(link.get(), L"");
        return status;
    }

private:
    std::wstring m_path;
    LSTATUS m_status = ERROR_SUCCESS;
};

// The walk ends at the first subkey it cannot remove and reports that subkey's error, rather than
// skipping it or trying the same subkey for ever.
TEST_F(Registration, UnregistrationStopsAtASubkeyThatCannotBeDeleted) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    DanglingLink dead(std::wstring(kClassKey) + L"\\Dead");
    ASSERT_EQ(dead.status(), ERROR_SUCCESS);

    EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(KeyExists(kClassKey));

    EXPECT_EQ(dead.Remove(), ERROR_SUCCESS);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
}

struct ApartmentCase {
    const char* name;
    bool initialise;
    DWORD model;
};

const ApartmentCase kApartments[] = {
    {"none", false, 0},
    {"singleThreaded", true, COINIT_APARTMENTTHREADED},
    // Registration's own CoInitialize fails here with RPC_E_CHANGED_MODE.
    {"multiThreaded", true, COINIT_MULTITHREADED},
};

class RegistrationApartment : public Registration,
                              public testing::WithParamInterface<ApartmentCase> {};

// Registration works whatever the calling thread's COM state, and leaves that state as it was.
TEST_P(RegistrationApartment, LeavesComAsItFoundIt) {
    const ApartmentCase& c = GetParam();
    std::thread([&] {
        if (c.initialise) {
            ASSERT_EQ(CoInitializeEx(nullptr, c.model), S_OK);
        }
        EXPECT_EQ(DllRegisterServer(), S_OK);
        EXPECT_EQ(DllUnregisterServer(), S_OK);
        // S_FALSE: still initialised in the same model; S_OK: was not initialised.
        const DWORD probe = c.initialise ? c.model : DWORD{COINIT_MULTITHREADED};
        EXPECT_EQ(CoInitializeEx(nullptr, probe), c.initialise ? S_FALSE : S_OK);
        CoUninitialize();
        if (c.initialise)
            CoUninitialize();
    }).join();
    EXPECT_FALSE(KeyExists(kClassKey));
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistrationApartment, testing::ValuesIn(kApartments),
                         [](const auto& info) { return std::string(info.param.name); });

// The built module, copied into a folder whose name lies outside any ANSI code page, registers
// its path exactly.
TEST_F(Registration, BuiltModuleRegistersAPathWithNonAnsiCharacters) {
    // One folder per process, so that two runs at once never share the copy.
    const std::wstring folder = ProgramFolder() +
                                L"\\module-\u043C\u043E\u0434\u0443\u043B\u044C-"
                                L"\u6A21\u5757-" +
                                std::to_wstring(GetCurrentProcessId());
    const std::wstring copy = folder + L"\\ksidle.ax";
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\ksidle.ax").c_str(), copy.c_str(), FALSE));
    UniqueModule module(LoadLibraryW(copy.c_str()));
    ASSERT_TRUE(module);
    using Entry = HRESULT(STDAPICALLTYPE*)();
    const auto reg = ProcAddress<Entry>(module.get(), "DllRegisterServer");
    const auto unreg = ProcAddress<Entry>(module.get(), "DllUnregisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);

    std::wstring loadedPath(32768, L'\0');
    loadedPath.resize(
        GetModuleFileNameW(module.get(), loadedPath.data(), static_cast<DWORD>(loadedPath.size())));
    EXPECT_NE(std::wstring::npos, loadedPath.find(L"\u043C\u043E\u0434\u0443\u043B\u044C"));

    EXPECT_EQ(reg(), S_OK);
    EXPECT_EQ(Dump(), Expected(loadedPath));
    EXPECT_EQ(unreg(), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));

    module.reset();
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
}

std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0)
        return {};
    return static_cast<const wchar_t*>(value);
}

struct ShippedFile {
    const wchar_t* name;
    DWORD fileType;
};

// What the package installs, each a file of the build's own version with its own name.
constexpr ShippedFile kShippedFiles[] = {
    {L"ksidle.ax", VFT_DLL},
    {L"ksidle-hold.exe", VFT_APP},
    {L"ksidle-recover.exe", VFT_APP},
};

TEST(ShippedFiles, CarryTheProjectsVersionTheirNameAndADescription) {
    const std::wstring projectVersion = L"" KSIDLE_PROJECT_VERSION;
    for (const ShippedFile& file : kShippedFiles) {
        SCOPED_TRACE(Utf8(file.name));
        const std::wstring path = ProgramFolder() + L"\\" + file.name;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
        ASSERT_NE(size, 0u);
        std::vector<BYTE> info(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        // The texts name the same version as the numbers.
        const std::wstring version = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                     std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                     std::to_wstring(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(version, projectVersion);
        EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0u);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
        EXPECT_EQ(fixed->dwFileType, file.fileType);
        EXPECT_EQ(VersionString(info, L"FileVersion"), version);
        EXPECT_EQ(VersionString(info, L"ProductVersion"), version);
        EXPECT_EQ(VersionString(info, L"OriginalFilename"), file.name);
        EXPECT_FALSE(VersionString(info, L"FileDescription").empty());
    }
}

// Runs alone, with Wine's quartz.dll disabled (own CTest entry), so that neither filter mapper
// can be created: DirectShow is missing.
class NoFilterMapper : public Registration {
protected:
    // The failure to create the older mapper, the one registration tries last.
    static HRESULT MapperFailure() {
        constexpr CLSID kFilterMapper2 = {
            0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
        constexpr IID kIFilterMapper2 = {
            0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
        constexpr CLSID kFilterMapper = {
            0xE436EBB2, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
        constexpr IID kIFilterMapper = {
            0x56A868A3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
        const HRESULT init = CoInitialize(nullptr);
        IUnknown* mapper = nullptr;
        HRESULT hr = CoCreateInstance(kFilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                      kIFilterMapper2, reinterpret_cast<void**>(&mapper));
        if (FAILED(hr))
            hr = CoCreateInstance(kFilterMapper, nullptr, CLSCTX_INPROC_SERVER, kIFilterMapper,
                                  reinterpret_cast<void**>(&mapper));
        if (mapper != nullptr)
            mapper->Release();
        if (SUCCEEDED(init))
            CoUninitialize();
        return hr;
    }
};

// Registration still writes the class and reports the missing mapper; unregistration reports
// it and removes nothing.
TEST_F(NoFilterMapper, BothFailWithTheMappersErrorAndTheClassEntriesStay) {
    const HRESULT missing = MapperFailure();
    ASSERT_TRUE(FAILED(missing)) << "a filter mapper could be created";
    std::wstring program;
    ASSERT_EQ(ModuleFilePath(nullptr, program), S_OK);
    const RegistryDump registered = Expected(program);

    EXPECT_EQ(DllRegisterServer(), missing);
    EXPECT_EQ(Dump(), registered);
    EXPECT_EQ(DllUnregisterServer(), missing);
    EXPECT_EQ(Dump(), registered);
}

} // namespace
} // namespace ksidle::module_test
