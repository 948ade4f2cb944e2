#include "program_lists.h"

#include "module_path.h"
#include "seams.h"
#include "unique_resource.h"

#include <cstring>
#include <cwchar>

namespace ksidle {
namespace {

constexpr DWORD kLongestValueName = 16383; // the registry's limit
constexpr DWORD kFirstDataSize = 2 * MAX_PATH;

// One value of a list's subkey: a program when it is a text that names a file.
void TakeValue(const std::wstring& name, DWORD type, const std::vector<BYTE>& data, DWORD size,
               ProgramListKey& found) {
    if (type == REG_SZ) {
        // Stored with or without its terminating null, and perhaps with more after it.
        std::wstring text(size / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
        text.resize(wcsnlen(text.c_str(), text.size()));
        if (!FileNamePart(text).empty()) {
            found.entries.push_back(std::move(text));
            return;
        }
    }
    found.notUsed.push_back({name, type, size});
}

// Every value of the key, in its own order.
LSTATUS ReadValues(HKEY key, ProgramListKey& found) {
    std::wstring name(kLongestValueName + 1, L'\0');
    std::vector<BYTE> data(kFirstDataSize);
    for (DWORD index = 0;;) {
        DWORD nameLength = kLongestValueName + 1;
        DWORD type = REG_NONE;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size); // the same value again, with room for it
            continue;
        }
        if (status != ERROR_SUCCESS)
            return status;
        TakeValue(std::wstring(name.data(), nameLength), type, data, size, found);
        ++index;
    }
}

// A subkey that cannot be read holds no list: a part of one could hold back a program that the
// whole would let hold.
ProgramListKey ReadListKey(const std::wstring& path, REGSAM access) {
    ProgramListKey found;
    UniqueRegKey key;
    const LSTATUS opened =
        Seams().regOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.put());
    if (opened == ERROR_FILE_NOT_FOUND)
        return found;
    LSTATUS status = opened;
    if (opened == ERROR_SUCCESS) {
        found.finding = KeyFinding::Read;
        status = ReadValues(key.get(), found);
    }
    if (status != ERROR_SUCCESS) {
        found = ProgramListKey{};
        found.finding = KeyFinding::Unreadable;
        found.status = status;
    }
    return found;
}

bool Names(const std::vector<std::wstring>& entries, const std::wstring& program) {
    const std::wstring name = FileNamePart(program);
    for (const std::wstring& entry : entries)
        if (CompareStringOrdinal(FileNamePart(entry).c_str(), -1, name.c_str(), -1, TRUE) ==
            CSTR_EQUAL)
            return true;
    return false;
}

} // namespace

const std::vector<std::wstring>& ProgramListReading::Entries() const {
    static const std::vector<std::wstring> kNone;
    switch (origin) {
    case ListOrigin::Policy:
        return policy.entries;
    case ListOrigin::ConfigurationKey:
        return configuration.entries;
    case ListOrigin::None:
        break;
    }
    return kNone;
}

ProgramLists ReadProgramLists() {
    ProgramLists lists;
    for (std::size_t i = 0; i < kProgramListCount; ++i) {
        ProgramListReading& list = lists[i];
        const std::wstring subkey = std::wstring(L"\\") + kProgramLists[i].subkey;
        list.configuration = ReadListKey(kConfigurationKey + subkey, KEY_READ);
        list.policy = ReadListKey(kPolicyKey + subkey, kPolicyKeyAccess);
        list.origin = !list.policy.entries.empty()          ? ListOrigin::Policy
                      : !list.configuration.entries.empty() ? ListOrigin::ConfigurationKey
                                                            : ListOrigin::None;
    }
    return lists;
}

ProgramDecision DecideProgram(const ProgramLists& lists, const std::wstring& program) {
    const std::vector<std::wstring>& never = lists[kNeverHoldPrograms].Entries();
    const std::vector<std::wstring>& hold = lists[kHoldPrograms].Entries();
    if (Names(never, program))
        return {false, ProgramRule::InNeverList};
    if (!hold.empty())
        return Names(hold, program) ? ProgramDecision{true, ProgramRule::InHoldList}
                                    : ProgramDecision{false, ProgramRule::NotInHoldList};
    return {true, never.empty() ? ProgramRule::NoList : ProgramRule::NotInNeverList};
}

std::wstring FileNamePart(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/:");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring ThisProgramName() {
    std::wstring path;
    return SUCCEEDED(ModuleFilePath(nullptr, path)) ? FileNamePart(path) : std::wstring();
}

} // namespace ksidle
