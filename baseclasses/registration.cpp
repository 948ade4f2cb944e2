#include "registration.h"

#include "dll_entry.h"
#include "factory_template.h"
#include "com_initialization.h"
#include "com_ptr.h"
#include "module_path.h"
#include "unique_resource.h"
#include "without_exceptions.h"

#include <objbase.h>

#include <string>

namespace ksidle::registration {
namespace {

// The filter mapper, newer interface first: {CDA42200-BD88-11D0-BD4E-00A0C911CE86} with
// IFilterMapper2, else {E436EBB2-524F-11CE-9F53-0020AF0BA770} with IFilterMapper.
constexpr CLSID kFilterMapper2 = {
    0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr IID kIFilterMapper2 = {
    0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
constexpr CLSID kFilterMapper = {
    0xE436EBB2, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr IID kIFilterMapper = {
    0x56A868A3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

constexpr int kGuidTextLength = 39; // braced text with its terminator
constexpr DWORD kKeyNameCapacity = 261;

HRESULT Win32Failure(DWORD code) {
    return code == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(code);
}

// The registry functions report a Win32 error code, never negative, in a LONG.
HRESULT Win32Failure(LSTATUS status) {
    return Win32Failure(static_cast<DWORD>(status));
}

std::wstring ClassKeyPath(const CFactoryTemplate& entry) {
    wchar_t clsid[kGuidTextLength] = {};
    StringFromGUID2(*entry.m_ClsID, clsid, kGuidTextLength);
    return std::wstring(L"CLSID\\") + clsid;
}

LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          bytes);
}

LSTATUS CreateKey(HKEY parent, const std::wstring& path, UniqueRegKey& key) {
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                           nullptr, key.put(), nullptr);
}

LSTATUS WriteServerEntries(const CFactoryTemplate& entry, const std::wstring& modulePath) {
    UniqueRegKey classKey;
    LSTATUS status = CreateKey(HKEY_CLASSES_ROOT, ClassKeyPath(entry), classKey);
    if (status == ERROR_SUCCESS)
        status = SetString(classKey.get(), nullptr, entry.m_Name);
    UniqueRegKey serverKey;
    if (status == ERROR_SUCCESS)
        status = CreateKey(classKey.get(), L"InprocServer32", serverKey);
    if (status == ERROR_SUCCESS)
        status = SetString(serverKey.get(), nullptr, modulePath);
    if (status == ERROR_SUCCESS)
        status = SetString(serverKey.get(), L"ThreadingModel", L"Both");
    return status;
}

// Creating the filter mapper shows that DirectShow is present; this module enters nothing with it.
HRESULT CheckFilterMapper() {
    const ComInitialization com(COINIT_APARTMENTTHREADED); // COM as it was found, afterwards
    ComPtr<IUnknown> mapper;
    HRESULT hr = CoCreateInstance(kFilterMapper2, nullptr, CLSCTX_INPROC_SERVER, kIFilterMapper2,
                                  mapper.put_void());
    if (FAILED(hr))
        hr = CoCreateInstance(kFilterMapper, nullptr, CLSCTX_INPROC_SERVER, kIFilterMapper,
                              mapper.put_void());
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        if (g_Templates[i].m_pAMovieSetup_Filter != nullptr)
            hr = E_NOTIMPL;
    }
    mapper.reset(); // before its module may be unloaded
    CoFreeUnusedLibraries();
    return hr;
}

HRESULT Register(const std::wstring& modulePath) {
    for (int i = 0; i < g_cTemplates; ++i) {
        const LSTATUS status = WriteServerEntries(g_Templates[i], modulePath);
        if (status != ERROR_SUCCESS)
            return Win32Failure(status);
    }
    return CheckFilterMapper();
}

HRESULT Unregister() {
    const HRESULT hr = CheckFilterMapper();
    if (FAILED(hr))
        return hr;
    for (int i = 0; i < g_cTemplates; ++i) {
        const LSTATUS status =
            DeleteKeyTree(HKEY_CLASSES_ROOT, ClassKeyPath(g_Templates[i]).c_str());
        if (status != ERROR_SUCCESS)
            return Win32Failure(status);
    }
    return S_OK;
}

LSTATUS OpenForDeletion(HKEY parent, const wchar_t* name, UniqueRegKey& key) {
    return RegOpenKeyExW(parent, name, 0, MAXIMUM_ALLOWED, key.put());
}

// Deletes every subkey of the open `key`, then closes and deletes `key` itself.
LSTATUS DeleteOpenTree(HKEY parent, const wchar_t* name, UniqueRegKey& key) {
    for (;;) {
        wchar_t child[kKeyNameCapacity];
        DWORD length = kKeyNameCapacity;
        LSTATUS status =
            RegEnumKeyExW(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        UniqueRegKey childKey;
        if (status == ERROR_SUCCESS)
            status = OpenForDeletion(key.get(), child, childKey);
        if (status == ERROR_SUCCESS)
            status = DeleteOpenTree(key.get(), child, childKey);
        // Index 0 would name the same key again: a subkey that stays ends the walk.
        if (status != ERROR_SUCCESS)
            return status;
    }
    key.reset();
    return RegDeleteKeyW(parent, name);
}

} // namespace

LSTATUS DeleteKeyTree(HKEY parent, const wchar_t* name) {
    UniqueRegKey key;
    const LSTATUS status = OpenForDeletion(parent, name, key);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    return DeleteOpenTree(parent, name, key);
}

} // namespace ksidle::registration

HRESULT WINAPI AMovieDllRegisterServer2(BOOL doRegister) {
    using namespace ksidle::registration;
    return ksidle::CallWithoutExceptions([doRegister] {
        std::wstring modulePath;
        const HRESULT hr = ksidle::ModuleFilePath(ModuleInstance(), modulePath);
        if (FAILED(hr))
            return hr;
        return doRegister ? Register(modulePath) : Unregister();
    });
}
