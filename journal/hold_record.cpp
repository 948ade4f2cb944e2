#include "hold_record.h"

#include "idle_setting_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ksidle {
namespace {

constexpr DWORD kMagic = 0x4A48534B; // "KSHJ"
constexpr DWORD kVersion = 2;

// Layout, little-endian, no padding:
//   magic, version, machine (16 bytes), scheme (16 bytes), ten values to put back, the mask of
//   those never read, holder count, then per holder: process id, creation time, since, program name
//   (kProgramNameChars UTF-16 units, zero-filled), ten written values;
//   last, an FNV-1a checksum of everything before it.
constexpr std::size_t kHeaderSize = 4 + 4 + 16 + 16 + 4 * kSchemeValueCount + 4 + 4;
constexpr std::size_t kHolderSize = 4 + 8 + 8 + 2 * kProgramNameChars + 4 * kSchemeValueCount;
constexpr std::size_t kChecksumSize = 4;

DWORD Checksum(const BYTE* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

class Writer {
public:
    void Dword(DWORD value) { Bytes(&value, sizeof value); }
    void Qword(ULONGLONG value) { Bytes(&value, sizeof value); }
    void Guid(const GUID& value) { Bytes(&value, sizeof value); }
    void Values(const SchemeValues& values) {
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            Dword(ValueAt(values, i));
    }
    void Name(const std::wstring& name) {
        wchar_t units[kProgramNameChars] = {};
        std::copy_n(name.begin(), std::min(name.size(), kProgramNameChars), units);
        Bytes(units, sizeof units);
    }
    std::vector<BYTE>& Out() { return m_bytes; }

private:
    void Bytes(const void* data, std::size_t size) {
        const auto* first = static_cast<const BYTE*>(data);
        m_bytes.insert(m_bytes.end(), first, first + size);
    }
    std::vector<BYTE> m_bytes;
};

// Reads what the size check before it has vouched for.
class Reader {
public:
    explicit Reader(const BYTE* bytes) : m_at(bytes) {}
    DWORD Dword() { return Get<DWORD>(); }
    ULONGLONG Qword() { return Get<ULONGLONG>(); }
    GUID Guid() { return Get<GUID>(); }
    SchemeValues Values() {
        SchemeValues values;
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            ValueAt(values, i) = Dword();
        return values;
    }
    std::wstring Name() {
        wchar_t units[kProgramNameChars] = {};
        std::memcpy(units, m_at, sizeof units);
        m_at += sizeof units;
        return std::wstring(units, std::find(units, units + kProgramNameChars, L'\0'));
    }

private:
    template <typename T> T Get() {
        T value;
        std::memcpy(&value, m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    const BYTE* m_at;
};

} // namespace

bool operator==(const HolderId& a, const HolderId& b) {
    return a.processId == b.processId && a.creationTime == b.creationTime;
}

HolderEntry* HoldRecord::Find(const HolderId& id) {
    const auto found = std::find_if(holders.begin(), holders.end(),
                                    [&](const HolderEntry& entry) { return entry.id == id; });
    return found != holders.end() ? &*found : nullptr;
}

bool HoldRecord::Remove(const HolderId& id) {
    const auto size = holders.size();
    holders.erase(std::remove_if(holders.begin(), holders.end(),
                                 [&](const HolderEntry& entry) { return entry.id == id; }),
                  holders.end());
    return holders.size() != size;
}

std::vector<BYTE> EncodeRecord(const HoldRecord& record, const MachineId& machine) {
    Writer out;
    out.Dword(kMagic);
    out.Dword(kVersion);
    out.Guid(machine);
    out.Guid(record.scheme);
    out.Values(record.toPutBack);
    out.Dword(record.neverRead);
    const std::size_t count = std::min(record.holders.size(), kMaxHolders);
    out.Dword(static_cast<DWORD>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const HolderEntry& holder = record.holders[i];
        out.Dword(holder.id.processId);
        out.Qword(holder.id.creationTime);
        out.Qword(holder.since);
        out.Name(holder.program);
        out.Values(holder.written);
    }
    out.Dword(Checksum(out.Out().data(), out.Out().size()));
    return std::move(out.Out());
}

DecodeResult DecodeRecord(const BYTE* bytes, std::size_t size, const MachineId& machine,
                          const GUID& expectedScheme) {
    const auto refuse = [](DecodeError error) { return DecodeResult{std::nullopt, error}; };
    if (bytes == nullptr || size < kHeaderSize + kChecksumSize)
        return refuse(DecodeError::WrongSize);
    Reader in(bytes);
    if (in.Dword() != kMagic || in.Dword() != kVersion)
        return refuse(DecodeError::WrongFormat);
    const GUID recordMachine = in.Guid();
    HoldRecord record;
    record.scheme = in.Guid();
    record.toPutBack = in.Values();
    const DWORD neverRead = in.Dword();
    const DWORD count = in.Dword();
    if (count > kMaxHolders)
        return refuse(DecodeError::TooManyHolders);
    if (size != kHeaderSize + count * kHolderSize + kChecksumSize)
        return refuse(DecodeError::WrongSize);
    DWORD stored = 0;
    std::memcpy(&stored, bytes + size - kChecksumSize, sizeof stored);
    if (stored != Checksum(bytes, size - kChecksumSize))
        return refuse(DecodeError::DamagedContent);
    if (!GuidsEqual(recordMachine, machine))
        return refuse(DecodeError::OtherMachine);
    if (!GuidsEqual(record.scheme, expectedScheme))
        return refuse(DecodeError::OtherScheme);
    if (neverRead >= (1u << kSchemeValueCount))
        return refuse(DecodeError::WrongFormat);
    record.neverRead = static_cast<ValueMask>(neverRead);
    for (DWORD i = 0; i < count; ++i) {
        HolderEntry holder;
        holder.id.processId = in.Dword();
        holder.id.creationTime = in.Qword();
        holder.since = in.Qword();
        holder.program = in.Name();
        holder.written = in.Values();
        record.holders.push_back(std::move(holder));
    }
    return DecodeResult{std::move(record), DecodeError::None};
}

const char* DecodeErrorText(DecodeError error) {
    switch (error) {
    case DecodeError::None:
        return "a sound record";
    case DecodeError::WrongSize:
        return "a record of the wrong size";
    case DecodeError::WrongFormat:
        return "not a hold record of this version";
    case DecodeError::DamagedContent:
        return "a damaged record (checksum mismatch)";
    case DecodeError::OtherMachine:
        return "a record of another machine";
    case DecodeError::OtherScheme:
        return "a record that names another scheme";
    case DecodeError::TooManyHolders:
        return "a record with too many holders";
    }
    return "an unreadable record";
}

} // namespace ksidle
