#include "holder_identity.h"

#include "unique_resource.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ksidle {
namespace {

ULONGLONG FromFiletime(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool CreationTimeOf(HANDLE process, ULONGLONG& creationTime) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return false;
    creationTime = FromFiletime(created);
    return true;
}

std::wstring ProgramFileName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return L"?";
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at)
        if (*at == L'\\' || *at == L'/')
            name = at + 1;
    return name;
}

ULONGLONG Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return FromFiletime(now);
}

// Local, like the journal's lock: the holders of one session see each other's marks, 32- and
// 64-bit alike.
constexpr wchar_t kHolderMarkPrefix[] = L"Local\\Ambrel.IDLE_Monitor.Holder.";

// The installation GUID lives in the 64-bit view only; a 32-bit holder must ask for that view.
std::wstring MachineText() {
    constexpr DWORD kChars = 64;
    wchar_t text[kChars] = {};
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD size = sizeof text - sizeof(wchar_t);
        const LSTATUS status = RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type,
                                                reinterpret_cast<BYTE*>(text), &size);
        if (status == ERROR_SUCCESS && type == REG_SZ && text[0] != L'\0')
            return text;
    }
    DWORD length = kChars;
    if (GetComputerNameW(text, &length) && length > 0)
        return std::wstring(text, length);
    return L"this machine";
}

// 64-bit FNV-1a over the text's UTF-16 units, from a chosen offset basis.
std::uint64_t Hash(const std::wstring& text, std::uint64_t basis) {
    std::uint64_t hash = basis;
    for (const wchar_t unit : text) {
        for (const unsigned byte :
             {static_cast<unsigned>(unit) & 0xFFu, (static_cast<unsigned>(unit) >> 8) & 0xFFu}) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

} // namespace

std::wstring HolderMarkName(const HolderId& holder) {
    constexpr std::size_t kChars = 96;
    wchar_t text[kChars] = {};
    std::swprintf(text, kChars, L"%ls%lu.%016llX", kHolderMarkPrefix,
                  static_cast<unsigned long>(holder.processId),
                  static_cast<unsigned long long>(holder.creationTime));
    return text;
}

HolderId CurrentHolder() {
    // Neither the id nor the creation time of a process changes while it runs: read once, not at
    // every look at the journal.
    static const HolderId self = [] {
        HolderId id;
        id.processId = GetCurrentProcessId();
        CreationTimeOf(GetCurrentProcess(), id.creationTime);
        return id;
    }();
    return self;
}

HolderEntry CurrentHolderEntry(const SchemeValues& written) {
    HolderEntry entry;
    entry.id = CurrentHolder();
    entry.since = Now();
    entry.program = ProgramFileName();
    entry.written = written;
    return entry;
}

bool MarkThisProcessAsHolder() {
    // Made once: a hold's start pays for it only the first time.
    static std::mutex lock;
    static UniqueHandle mark;
    const std::lock_guard<std::mutex> guard(lock);
    if (!mark)
        mark.reset(CreateEventW(nullptr, TRUE, FALSE, HolderMarkName(CurrentHolder()).c_str()));
    return static_cast<bool>(mark);
}

Liveness HolderLiveness(const HolderId& holder) {
    if (holder.processId == 0)
        return Liveness::Gone; // the entry of a holder that ended without giving back
    const UniqueHandle mark(OpenEventW(SYNCHRONIZE, FALSE, HolderMarkName(holder).c_str()));
    // Only "no such object" is an answer; one that cannot be opened (access denied) is there.
    if (!mark && GetLastError() == ERROR_FILE_NOT_FOUND)
        return Liveness::Gone;
    return Liveness::Alive;
}

MachineId ThisMachine() {
    const std::wstring text = MachineText();
    const std::uint64_t low = Hash(text, 14695981039346656037ull);
    const std::uint64_t high = Hash(text, low);
    MachineId machine{};
    static_assert(sizeof machine == sizeof low + sizeof high, "a machine id is 16 bytes");
    std::memcpy(&machine, &low, sizeof low);
    std::memcpy(reinterpret_cast<BYTE*>(&machine) + sizeof low, &high, sizeof high);
    return machine;
}

std::wstring MachineKeyName(const MachineId& machine) {
    wchar_t text[40] = {};
    std::swprintf(text, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(machine.Data1), machine.Data2, machine.Data3,
                  machine.Data4[0], machine.Data4[1], machine.Data4[2], machine.Data4[3],
                  machine.Data4[4], machine.Data4[5], machine.Data4[6], machine.Data4[7]);
    return text;
}

} // namespace ksidle
