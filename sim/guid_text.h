#pragma once

#include <windows.h>

#include <optional>
#include <string>

// GUIDs as text: the braced upper-case form the platform's tools print, and a reader that also
// takes the unbraced form in either case, as people type them.
namespace ksidle::sim {

inline std::wstring GuidString(const GUID& guid) {
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text = L"{";
    auto hex = [&](unsigned long value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            text += kDigits[(value >> shift) & 0xF];
    };
    hex(guid.Data1, 8);
    text += L'-';
    hex(guid.Data2, 4);
    text += L'-';
    hex(guid.Data3, 4);
    text += L'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            text += L'-';
        hex(guid.Data4[i], 2);
    }
    text += L'}';
    return text;
}

inline int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// "{8-4-4-4-12}" or "8-4-4-4-12" in hexadecimal digits of either case; nothing else.
inline std::optional<GUID> ParseGuid(std::wstring text) {
    constexpr std::size_t kBareLength = 36;
    if (text.size() == kBareLength + 2 && text.front() == L'{' && text.back() == L'}')
        text = text.substr(1, kBareLength);
    if (text.size() != kBareLength)
        return std::nullopt;
    unsigned char bytes[16] = {};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < kBareLength;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != L'-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byte++] = static_cast<unsigned char>(high * 16 + low);
        i += 2;
    }
    GUID guid{};
    guid.Data1 = (static_cast<unsigned long>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) |
                 bytes[3];
    guid.Data2 = static_cast<unsigned short>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<unsigned short>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return guid;
}

} // namespace ksidle::sim
