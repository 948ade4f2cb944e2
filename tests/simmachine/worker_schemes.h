#pragma once

#include "sim_client.h"

#include <cstddef>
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

// Distinct for every value of every scheme of a worker.
inline sim::Values WorkerValues(unsigned tag, unsigned i, bool ac) {
    const DWORD base = tag * 1000 + i * 2 * kSimSettingCount + (ac ? 0 : kSimSettingCount);
    sim::Values values{};
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = base + static_cast<DWORD>(k);
    return values;
}

} // namespace ksidle::simmachine
