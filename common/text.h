#pragma once

#include "unique_resource.h"

#include <windows.h>

#include <cwctype>
#include <string>

namespace ksidle {

// UTF-8 for console output and messages.
inline std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

// Text of a code page (UTF-8 unless told), widened.
inline std::wstring Widened(const std::string& text, UINT codePage = CP_UTF8) {
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The system's own text of a Win32 error, without the line end it comes with; empty when it
// has none. Inserts stay as "%1".
inline std::wstring SystemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const UniqueLocalMemory<wchar_t> owned(buffer);
    std::wstring message(owned ? owned.get() : L"", owned ? length : 0);
    while (!message.empty() && std::iswspace(message.back()))
        message.pop_back();
    return message;
}

// The system's text of a Win32 error as a clause of a sentence: without its closing period, and
// with insert in place of "%1"; empty when it has none.
inline std::wstring SystemClause(DWORD code, const std::wstring& insert) {
    std::wstring message = SystemMessage(code);
    while (!message.empty() && (std::iswspace(message.back()) || message.back() == L'.'))
        message.pop_back();
    for (std::size_t at = 0; (at = message.find(L"%1", at)) != std::wstring::npos;
         at += insert.size())
        message.replace(at, 2, insert);
    return message;
}

// "error 5 (Access is denied)", or "error 5" where the system has no text: a Win32 error as the
// programs and the Event Log's events word it. A "%1" in the text names the module.
inline std::wstring SystemErrorText(DWORD code) {
    const std::wstring number = L"error " + std::to_wstring(code);
    const std::wstring text = SystemClause(code, L"the module");
    return text.empty() ? number : number + L" (" + text + L")";
}

// "REG_SZ", "REG_DWORD", ...: a registry value type's name; null for a type of no name.
inline const char* RegistryTypeName(DWORD type) {
    struct TypeName {
        DWORD type;
        const char* name;
    };
    static constexpr TypeName kNames[] = {
        {REG_NONE, "REG_NONE"},
        {REG_SZ, "REG_SZ"},
        {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
        {REG_BINARY, "REG_BINARY"},
        {REG_DWORD, "REG_DWORD"},
        {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
        {REG_LINK, "REG_LINK"},
        {REG_MULTI_SZ, "REG_MULTI_SZ"},
        {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
        {REG_FULL_RESOURCE_DESCRIPTOR, "REG_FULL_RESOURCE_DESCRIPTOR"},
        {REG_RESOURCE_REQUIREMENTS_LIST, "REG_RESOURCE_REQUIREMENTS_LIST"},
        {REG_QWORD, "REG_QWORD"},
    };
    for (const TypeName& known : kNames)
        if (known.type == type)
            return known.name;
    return nullptr;
}

} // namespace ksidle
