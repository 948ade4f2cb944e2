#include "running_state.h"

#include "holder_identity.h"
#include "unique_resource.h"

#include <algorithm>
#include <cstring>

namespace ksidle {
namespace {

// A value's data: this header, then the program's file name (wide, no terminator).
struct NoteHeader {
    DWORD state;
    DWORD reserved;
    ULONGLONG creationTime;
    ULONGLONG releaseAt;
};

// "<process id>.<creation time>": a process id alone is reused.
std::wstring ValueNameOf(const HolderId& process) {
    return std::to_wstring(process.processId) + L"." + std::to_wstring(process.creationTime);
}

bool ProcessRuns(const HolderId& process) {
    const UniqueHandle handle(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.processId));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!handle || !GetProcessTimes(handle.get(), &created, &exited, &kernel, &user))
        return false;
    DWORD code = 0;
    const ULONGLONG creation =
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return creation == process.creationTime && GetExitCodeProcess(handle.get(), &code) &&
           code == STILL_ACTIVE;
}

bool ParseNote(const std::wstring& name, const std::vector<BYTE>& data, RunningStateNote& note) {
    if (data.size() < sizeof(NoteHeader) ||
        (data.size() - sizeof(NoteHeader)) % sizeof(wchar_t) != 0)
        return false;
    NoteHeader header{};
    std::memcpy(&header, data.data(), sizeof header);
    const std::size_t dot = name.find(L'.');
    if (dot == std::wstring::npos || header.state > static_cast<DWORD>(RunningState::InDelay))
        return false;
    note.process.processId = static_cast<DWORD>(std::wcstoul(name.c_str(), nullptr, 10));
    note.process.creationTime = header.creationTime;
    note.state = static_cast<RunningState>(header.state);
    note.releaseAt = header.releaseAt;
    note.program.resize((data.size() - sizeof header) / sizeof(wchar_t));
    std::memcpy(note.program.data(), data.data() + sizeof header,
                note.program.size() * sizeof(wchar_t));
    return ValueNameOf(note.process) == name;
}

// Every value of the key, by name, and what it holds; false names no note.
template <typename Visit> void ForEachNote(HKEY key, Visit visit) {
    std::vector<std::pair<std::wstring, std::vector<BYTE>>> values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        DWORD length = 64;
        BYTE data[sizeof(NoteHeader) + 2 * MAX_PATH];
        DWORD size = sizeof data;
        DWORD type = REG_NONE;
        const LSTATUS status = RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_SUCCESS && type == REG_BINARY)
            values.emplace_back(std::wstring(name, length), std::vector<BYTE>(data, data + size));
    }
    for (const auto& [name, data] : values) {
        RunningStateNote note;
        visit(name, ParseNote(name, data, note), note);
    }
}

} // namespace

void WriteRunningState(RunningState state, ULONGLONG releaseAt) {
    UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunningStatesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    const HolderEntry self = CurrentHolderEntry({});
    const NoteHeader header{static_cast<DWORD>(state), 0, self.id.creationTime, releaseAt};
    std::vector<BYTE> data(sizeof header + self.program.size() * sizeof(wchar_t));
    std::memcpy(data.data(), &header, sizeof header);
    std::memcpy(data.data() + sizeof header, self.program.data(),
                self.program.size() * sizeof(wchar_t));
    RegSetValueExW(key.get(), ValueNameOf(self.id).c_str(), 0, REG_BINARY, data.data(),
                   static_cast<DWORD>(data.size()));
}

void RemoveRunningState() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunningStatesKey, 0, KEY_SET_VALUE, key.put()) ==
        ERROR_SUCCESS)
        RegDeleteValueW(key.get(), ValueNameOf(CurrentHolder()).c_str());
}

void RemoveNotesOfEndedProcesses() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunningStatesKey, 0, KEY_READ | KEY_SET_VALUE,
                      key.put()) != ERROR_SUCCESS)
        return;
    ForEachNote(key.get(), [&](const std::wstring& name, bool sound, const RunningStateNote& n) {
        if (!sound || !ProcessRuns(n.process))
            RegDeleteValueW(key.get(), name.c_str());
    });
}

std::vector<RunningStateNote> ReadRunningStates() {
    std::vector<RunningStateNote> notes;
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunningStatesKey, 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return notes;
    ForEachNote(key.get(), [&](const std::wstring&, bool sound, const RunningStateNote& note) {
        if (sound && ProcessRuns(note.process))
            notes.push_back(note);
    });
    std::sort(notes.begin(), notes.end(), [](const RunningStateNote& a, const RunningStateNote& b) {
        return a.process.processId < b.process.processId;
    });
    return notes;
}

} // namespace ksidle
