#include "pending_hold.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "idle_settings.h"
#include "unique_resource.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ksidle {
namespace {

// Layout: the mask of known values, then the record as the journal stores it.
constexpr std::size_t kMaskSize = sizeof(DWORD);
// Where the record's scheme lies: after its magic, version and machine.
constexpr std::size_t kSchemeOffset = kMaskSize + 4 + 4 + sizeof(GUID);
constexpr DWORD kLargestPending = 1024; // one holder's record
constexpr std::size_t kGuidTextChars = 38;

std::wstring PendingName(const GUID& scheme, const HolderId& holder) {
    return RecordName(scheme) + L"." + std::to_wstring(holder.processId) + L"." +
           std::to_wstring(holder.creationTime);
}

bool SetValue(const std::wstring& keyPath, const std::wstring& name,
              const std::vector<BYTE>& bytes) {
    UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_BINARY, bytes.data(),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

// Schemes of which this process may have left a value of its own: only its own writes make
// one, so a hold that never wrote one has none to remove and asks the registry nothing.
struct OwnValue {
    GUID scheme{};
    unsigned long writes = 0; // a removal forgets the value only when none came in between
};
std::mutex g_ownLock;
std::vector<OwnValue> g_own;

std::vector<OwnValue>::iterator FindOwn(const GUID& scheme) {
    return std::find_if(g_own.begin(), g_own.end(),
                        [&](const OwnValue& own) { return GuidsEqual(own.scheme, scheme); });
}

void NoteOwn(const GUID& scheme) {
    const std::lock_guard<std::mutex> lock(g_ownLock);
    const auto found = FindOwn(scheme);
    if (found != g_own.end())
        ++found->writes;
    else
        g_own.push_back(OwnValue{scheme, 0});
}

std::optional<unsigned long> OwnWrites(const GUID& scheme) {
    const std::lock_guard<std::mutex> lock(g_ownLock);
    const auto found = FindOwn(scheme);
    return found != g_own.end() ? std::optional<unsigned long>(found->writes) : std::nullopt;
}

void ForgetOwn(const GUID& scheme, unsigned long writes) {
    const std::lock_guard<std::mutex> lock(g_ownLock);
    const auto found = FindOwn(scheme);
    if (found != g_own.end() && found->writes == writes)
        g_own.erase(found);
}

} // namespace

bool IsPendingName(const std::wstring& name) {
    return name.size() > kGuidTextChars && name[0] == L'{' && name[kGuidTextChars] == L'.';
}

bool WritePending(const std::wstring& keyPath, const MachineId& machine, const HoldRecord& record,
                  ValueMask known) {
    std::vector<BYTE> bytes(kMaskSize);
    const DWORD mask = ToListedMask(known, record.held);
    std::memcpy(bytes.data(), &mask, kMaskSize);
    const std::vector<BYTE> encoded = EncodeRecord(record, machine);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    const std::wstring name = PendingName(record.scheme, CurrentHolder());
    NoteOwn(record.scheme); // before the write: a failed one may still have left the value
    // Once more when a holder with the lock removed the key, found empty, in between.
    return SetValue(keyPath, name, bytes) || SetValue(keyPath, name, bytes);
}

void RemovePending(const std::wstring& keyPath, const GUID& scheme) {
    const std::optional<unsigned long> writes = OwnWrites(scheme);
    if (!writes)
        return;
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, keyPath.c_str(),
                                              PendingName(scheme, CurrentHolder()).c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
        ForgetOwn(scheme, *writes);
}

void RemovePendingValue(const std::wstring& keyPath, const std::wstring& name) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, keyPath.c_str(), name.c_str());
}

std::vector<PendingHold> ReadPending(const std::wstring& keyPath, const MachineId& machine) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return {};
    std::vector<PendingHold> found;
    ListPending(key.get(), machine, found);
    return found;
}

std::optional<PendingHold> DecodePending(const std::wstring& name, DWORD type, const BYTE* bytes,
                                         std::size_t size, const MachineId& machine) {
    if (type != REG_BINARY || !IsPendingName(name) || size < kSchemeOffset + sizeof(GUID))
        return std::nullopt;
    GUID scheme{};
    std::memcpy(&scheme, bytes + kSchemeOffset, sizeof scheme);
    // One of a later version is left as it is, for a version that reads it.
    DecodeResult decoded = DecodeRecord(bytes + kMaskSize, size - kMaskSize, machine, scheme);
    if (!decoded.record || decoded.record->holders.size() != 1)
        return std::nullopt;
    PendingHold pending;
    pending.holder = decoded.record->holders.front().id;
    // The name must be the one its holder gives it: one value per holder and scheme.
    if (name != PendingName(scheme, pending.holder))
        return std::nullopt;
    DWORD mask = 0;
    std::memcpy(&mask, bytes, kMaskSize);
    pending.name = name;
    pending.known = FromListedMask(mask, decoded.listed);
    pending.record = std::move(*decoded.record);
    return pending;
}

LSTATUS ListPending(HKEY key, const MachineId& machine, std::vector<PendingHold>& found,
                    KeyListing* rest) {
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameChars = 256;
        BYTE bytes[kLargestPending] = {};
        DWORD size = kLargestPending;
        DWORD type = 0;
        const LSTATUS status =
            RegEnumValueW(key, index, name, &nameChars, nullptr, &type, bytes, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_KEY_DELETED && index == 0)
            return status;
        if (status != ERROR_SUCCESS) {
            if (rest != nullptr)
                rest->complete = false;
            continue;
        }
        const std::wstring valueName(name, nameChars);
        std::optional<PendingHold> pending = DecodePending(valueName, type, bytes, size, machine);
        if (pending)
            found.push_back(std::move(*pending));
        if (rest == nullptr)
            continue;
        if (IsPendingName(valueName))
            ++rest->pending;
        else
            rest->others.push_back(
                ListedValue{valueName, type, std::vector<BYTE>(bytes, bytes + size)});
    }
    return ERROR_SUCCESS;
}

std::optional<HoldRecord> ReadRecordUnlocked(const std::wstring& keyPath, const MachineId& machine,
                                             const GUID& scheme, bool* newer) {
    if (newer != nullptr)
        *newer = false;
    std::vector<BYTE> bytes(kLargestRecord);
    DWORD size = static_cast<DWORD>(bytes.size());
    if (RegGetValueW(HKEY_CURRENT_USER, keyPath.c_str(), RecordName(scheme).c_str(),
                     RRF_RT_REG_BINARY, nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    DecodeResult decoded = DecodeRecord(bytes.data(), size, machine, scheme);
    if (newer != nullptr)
        *newer = decoded.error == DecodeError::Newer;
    return std::move(decoded.record);
}

void Fold(HoldRecord& record, const PendingHold& pending) {
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const auto bit = static_cast<ValueMask>(1u << i);
        if ((pending.known & bit) == 0)
            continue;
        ValueAt(record.toPutBack, i) = ValueAt(pending.record.toPutBack, i);
        record.neverRead =
            static_cast<ValueMask>((record.neverRead & ~bit) | (pending.record.neverRead & bit));
    }
    if (record.Find(pending.holder) == nullptr && record.holders.size() < kMaxHolders)
        record.holders.push_back(pending.record.holders.front());
}

} // namespace ksidle
