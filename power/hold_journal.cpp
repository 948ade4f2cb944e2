#include "hold_journal.h"

#include "holder_identity.h"
#include "pwr_manager_tool.h"
#include "seams.h"

#include <cwchar>

namespace ksidle {
namespace {

constexpr std::size_t kGuidTextChars = 38;
// A record with the most holders the format allows, and some room: anything larger is no record.
constexpr DWORD kLargestValue = 8192;

std::optional<GUID> ParseRecordName(const std::wstring& name) {
    if (name.size() != kGuidTextChars)
        return std::nullopt;
    unsigned long data1 = 0;
    unsigned data2 = 0, data3 = 0;
    unsigned bytes[8] = {};
    wchar_t end = 0;
    const int fields = std::swscanf(name.c_str(), L"{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%lc",
                                    &data1, &data2, &data3, &bytes[0], &bytes[1], &bytes[2],
                                    &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7], &end);
    if (fields != 11)
        return std::nullopt;
    GUID guid{};
    guid.Data1 = data1;
    guid.Data2 = static_cast<unsigned short>(data2);
    guid.Data3 = static_cast<unsigned short>(data3);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<unsigned char>(bytes[i]);
    // Only the canonical spelling names a record: one scheme, one value.
    if (RecordName(guid) != name)
        return std::nullopt;
    return guid;
}

// The lock is taken whole or not at all; one abandoned by a killed holder is taken over, since
// every record is written in one piece.
HANDLE TakeLock() {
    HANDLE lock = CreateMutexW(nullptr, FALSE, kJournalLockName);
    if (lock == nullptr)
        return nullptr;
    const DWORD wait = WaitForSingleObject(lock, kJournalLockWaitMs);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        return lock;
    CloseHandle(lock);
    return nullptr;
}

struct ValueRead {
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

ValueRead ReadValue(HKEY key, const std::wstring& name) {
    ValueRead read;
    read.bytes.resize(kLargestValue);
    DWORD size = kLargestValue;
    const LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &read.type, read.bytes.data(), &size);
    read.present = status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
    read.bytes.resize(status == ERROR_SUCCESS ? size : 0);
    if (status == ERROR_MORE_DATA)
        read.type = REG_NONE; // too large for any record
    return read;
}

// A value's record, or why it is none.
DecodeResult DecodeValue(const ValueRead& value, const MachineId& machine, const GUID& scheme) {
    if (value.type != REG_BINARY)
        return DecodeResult{std::nullopt, DecodeError::WrongFormat};
    return DecodeRecord(value.bytes.data(), value.bytes.size(), machine, scheme);
}

} // namespace

std::wstring RecordName(const GUID& scheme) {
    const std::string text = PwrManagerTool::FormatGuid(scheme);
    return std::wstring(text.begin(), text.end());
}

std::unique_ptr<JournalSession> JournalSession::Begin() {
    const MachineId machine = ThisMachine();
    const std::wstring path = std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(machine);
    HANDLE lock = TakeLock();
    if (lock == nullptr)
        return nullptr;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        ReleaseMutex(lock);
        CloseHandle(lock);
        return nullptr;
    }
    return std::unique_ptr<JournalSession>(new JournalSession(key, lock, machine));
}

GiveBackCount::GiveBackCount() {
    const wchar_t* const name =
        Seams().giveBackCountName != nullptr ? Seams().giveBackCountName : kGiveBackCountName;
    m_section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name);
    if (m_section == nullptr)
        return;
    m_count = static_cast<LONG volatile*>(
        MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (m_count == nullptr) {
        CloseHandle(m_section);
        m_section = nullptr;
    }
}

GiveBackCount::~GiveBackCount() {
    if (m_count != nullptr)
        UnmapViewOfFile(const_cast<LONG*>(m_count));
    if (m_section != nullptr)
        CloseHandle(m_section);
}

ULONG GiveBackCount::Read() const {
    return m_count != nullptr ? static_cast<ULONG>(InterlockedCompareExchange(m_count, 0, 0)) : 0;
}

void GiveBackCount::Add() {
    if (m_count != nullptr)
        InterlockedIncrement(m_count);
}

JournalSession::JournalSession(HKEY key, HANDLE lock, const MachineId& machine)
    : m_key(key), m_lock(lock), m_machine(machine) {}

JournalSession::~JournalSession() {
    RegCloseKey(m_key);
    ReleaseMutex(m_lock);
    CloseHandle(m_lock);
}

JournalContents JournalSession::ReadAll() const {
    JournalContents contents;
    constexpr DWORD kNameChars = 256;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kNameChars] = {};
        DWORD nameChars = kNameChars;
        const LSTATUS status =
            RegEnumValueW(m_key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_MORE_DATA) {
            // The buffer holds no name then: such a value can be neither read nor removed.
            contents.bad.push_back({L"", "a name too long for a scheme GUID"});
            continue;
        }
        if (status != ERROR_SUCCESS) {
            contents.bad.push_back({L"", "a value that cannot be listed"});
            break;
        }
        const std::wstring valueName(name, nameChars);
        const std::optional<GUID> scheme = ParseRecordName(valueName);
        if (!scheme) {
            contents.bad.push_back({valueName, "a name that is no scheme GUID"});
            continue;
        }
        DecodeResult decoded = DecodeValue(ReadValue(m_key, valueName), m_machine, *scheme);
        if (decoded.record)
            contents.records.push_back(std::move(*decoded.record));
        else
            contents.bad.push_back({valueName, DecodeErrorText(decoded.error)});
    }
    return contents;
}

std::optional<HoldRecord> JournalSession::Read(const GUID& scheme) {
    const std::wstring name = RecordName(scheme);
    const ValueRead value = ReadValue(m_key, name);
    if (!value.present)
        return std::nullopt;
    DecodeResult decoded = DecodeValue(value, m_machine, scheme);
    if (!decoded.record)
        RemoveValue(name); // never followed; the holder that reads it records afresh
    return std::move(decoded.record);
}

bool JournalSession::Write(const HoldRecord& record) {
    const std::vector<BYTE> bytes = EncodeRecord(record, m_machine);
    return RegSetValueExW(m_key, RecordName(record.scheme).c_str(), 0, REG_BINARY, bytes.data(),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

bool JournalSession::Remove(const GUID& scheme) {
    return RemoveValue(RecordName(scheme));
}

bool JournalSession::RemoveValue(const std::wstring& name) {
    const LSTATUS status = RegDeleteValueW(m_key, name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

} // namespace ksidle
