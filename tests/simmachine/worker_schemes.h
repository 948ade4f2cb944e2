#pragma once

#include "sim_client.h"

#include <string>

// The schemes a store worker adds, so that the test knows what to find afterwards.
namespace ksidle::simmachine {

constexpr wchar_t kGoEvent[] = L"ksidle.simmachine.go";
constexpr wchar_t kReadyEventPrefix[] = L"ksidle.simmachine.ready.";

inline GUID WorkerScheme(unsigned tag, unsigned i) {
    return GUID{
        0x5EED0000u + tag, 0x0001, static_cast<unsigned short>(i), {0, 0, 0, 0, 0, 0, 0, 1}};
}

inline std::wstring WorkerSchemeName(unsigned tag, unsigned i) {
    return L"worker " + std::to_wstring(tag) + L" scheme " + std::to_wstring(i);
}

inline sim::Values WorkerValues(unsigned tag, unsigned i, bool ac) {
    const DWORD base = tag * 1000 + i * 10 + (ac ? 0 : 5);
    return {base, base + 1, base + 2, base + 3, base + 4};
}

} // namespace ksidle::simmachine
