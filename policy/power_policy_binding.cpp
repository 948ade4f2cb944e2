#include "power_policy_binding.h"

#include "proc_address.h"
#include "seams.h"

#include <string>

namespace {

constexpr const wchar_t* kLibraryName = L"PowrProf.dll";

// <system folder>\PowrProf.dll; empty when the system folder cannot be read.
std::wstring SystemLibraryPath() {
    const UINT size = GetSystemDirectoryW(nullptr, 0); // counts the terminator
    if (size == 0)
        return std::wstring();
    std::wstring folder(size, L'\0');
    const UINT length = GetSystemDirectoryW(&folder[0], size);
    if (length == 0 || length >= size)
        return std::wstring();
    folder.resize(length);
    return folder + L"\\" + kLibraryName;
}

} // namespace

// From the system folder only: a PowrProf.dll planted beside the host or in its current folder
// must never be loaded into it.
HMODULE ksidle::LoadPowerPolicyLibrary() {
    const auto load = ksidle::Seams().loadLibraryEx;
    const HMODULE library = load(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library != nullptr || GetLastError() != ERROR_INVALID_PARAMETER)
        return library;
    // Windows 7 without update KB2533623 rejects the flag. Name the file in the system folder
    // instead, never the bare name that the ordinary search would look for beside the host; its
    // own imports are then looked for in its folder first.
    const std::wstring path = SystemLibraryPath();
    if (path.empty())
        return nullptr;
    return load(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool ksidle::BindPowerPolicyApi(HMODULE library, PowerPolicyApi& api) {
    const bool all = BindFoundPowerPolicyApi(library, api);
    if (!all)
        api = PowerPolicyApi{}; // never half bound
    return all;
}

bool ksidle::BindFoundPowerPolicyApi(HMODULE library, PowerPolicyApi& api) {
    bool all = true;
#define POWER_POLICY_ENTRY(name)                                                                   \
    api.name = ksidle::ProcAddress<decltype(api.name)>(library, #name);                            \
    all = api.name != nullptr && all;
#include "power_policy_entry_points.inc"
    return all;
}

void ksidle::BindOptionalPowerPolicyApi(HMODULE library, OptionalPowerPolicyApi& api) {
#define POWER_POLICY_OPTIONAL_ENTRY(name)                                                          \
    api.name = ksidle::ProcAddress<decltype(api.name)>(library, #name);
#include "power_policy_optional_entry_points.inc"
}
