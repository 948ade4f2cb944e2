#pragma once

#include <windows.h>

#include <string>

namespace ksidle {

// Room for the longest path Windows allows.
constexpr DWORD kLongPathCapacity = 32768;

// The full path of `module` (null: the running program), read into a buffer of `capacity`
// characters. A path that does not fit fails with HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
// rather than being cut short.
inline HRESULT ModuleFilePath(HMODULE module, std::wstring& path,
                              DWORD capacity = kLongPathCapacity) {
    path.assign(capacity, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(module, path.data(), capacity);
    // A cut path fills the whole buffer (and, on older systems, reports success).
    if (length >= capacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    if (length == 0) {
        const DWORD error = GetLastError();
        return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
    }
    path.resize(length);
    return S_OK;
}

// A reference of its own to the module that holds address (the program itself for code linked
// into it), for code that runs in it, or calls into it, after its caller may have let it go; null
// on failure. A UniqueModule gives it back; a thread of the module's own takes its reference
// through ModuleThread.
inline HMODULE ReferenceModuleAt(const void* address) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(address),
                              &module)
               ? module
               : nullptr;
}

// The folder of the running program, without a trailing separator; empty when unknown.
inline std::wstring ProgramFolder() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        return {};
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// <folder of the running program>\<name>
inline std::wstring ProgramFolderFile(const wchar_t* name) {
    const std::wstring folder = ProgramFolder();
    return folder.empty() ? std::wstring(name) : folder + L"\\" + name;
}

} // namespace ksidle
