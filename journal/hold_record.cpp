#include "hold_record.h"

#include "idle_setting_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace ksidle {
namespace {

// Records, little-endian, without padding.
//
// Every version from 3 on begins with the same start, which the versions after it promise to
// keep, so that any version tells a later one's record from a damaged one and sees which scheme
// it holds and whether its holders are gone:
//   magic "KSHJ" (4), version (4), machine (16), scheme (16), holder count n (4, at most
//   kMaxHolders), then per holder: process id (4), creation time (8), since (8), program name
//   (kProgramNameChars UTF-16 units, zero-filled);
// and ends with an FNV-1a checksum of every byte before it (4). No record is larger than
// kLargestRecord.
//
// Version 3 goes on after the start with the values it holds, each named by its setting and
// power source, so that a version that does not know a setting can tell:
//   value count m (4), then per value: setting GUID (16), power source (4: 0 AC, 1 DC), value to
//   put back (4), flags (4: bit 0, never read); then per holder, in the start's order, the m
//   values it writes (4 each), in the order of the values. One that names a value or a flag this
//   version does not know is a later version's, as is every record of a higher version number.
//
// Version 2, which the versions before 3 read, holds exactly the ten values of the five settings
// of kVersion2Settings, in a fixed order (the AC values in that order, then the DC ones):
//   magic, version, machine (16), scheme (16), the ten values to put back, the mask of those
//   never read, holder count, then per holder: process id, creation time, since, program name,
//   the ten values it writes; last, the checksum.
//
// A record goes out in version 2 while it holds exactly those ten values, so that a holder of a
// version before 3 that shares the scheme reads it on; otherwise in version 3.
constexpr DWORD kMagic = 0x4A48534B; // "KSHJ"
constexpr DWORD kVersion2 = 2;
constexpr DWORD kVersion3 = 3;

constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kNameSize = 2 * kProgramNameChars;

constexpr IdleSetting kVersion2Settings[] = {kIdleTimeCheck, kDemoteThreshold, kPromoteThreshold,
                                             kIdleDisable, kIdleThresholdScaling};
constexpr std::size_t kVersion2SettingCount = std::size(kVersion2Settings);
constexpr std::size_t kVersion2ValueCount = 2 * kVersion2SettingCount;
constexpr std::size_t kVersion2HeaderSize = 4 + 4 + 16 + 16 + 4 * kVersion2ValueCount + 4 + 4;
constexpr std::size_t kVersion2HolderSize = 4 + 8 + 8 + kNameSize + 4 * kVersion2ValueCount;

constexpr std::size_t kStartSize = 4 + 4 + 16 + 16 + 4;
constexpr std::size_t kStartHolderSize = 4 + 8 + 8 + kNameSize;
constexpr std::size_t kValueSize = 16 + 4 + 4 + 4;
constexpr DWORD kNeverReadFlag = 1;

constexpr DWORD kAcCode = 0;
constexpr DWORD kDcCode = 1;

// Value k of version 2 among the scheme's values.
constexpr std::size_t Version2Value(std::size_t k) {
    return ValueIndexOf(kVersion2Settings[k % kVersion2SettingCount],
                        k < kVersion2SettingCount ? PowerSource::Ac : PowerSource::Dc);
}

constexpr ValueMask Version2Values() {
    unsigned mask = 0;
    for (std::size_t k = 0; k < kVersion2ValueCount; ++k)
        mask |= 1u << Version2Value(k);
    return static_cast<ValueMask>(mask);
}

ValueMask Bit(std::size_t i) {
    return static_cast<ValueMask>(1u << i);
}

// The value among the scheme's that a setting and power source name; nothing for one this version
// does not know.
std::optional<std::size_t> ValueNamed(const GUID& setting, DWORD source) {
    if (source != kAcCode && source != kDcCode)
        return std::nullopt;
    for (std::size_t s = 0; s < kIdleSettingCount; ++s)
        if (GuidsEqual(kIdleSettings[s].id, setting))
            return ValueIndexOf(static_cast<IdleSetting>(s),
                                source == kAcCode ? PowerSource::Ac : PowerSource::Dc);
    return std::nullopt;
}

std::vector<std::size_t> HeldInOrder(ValueMask held) {
    std::vector<std::size_t> listed;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if ((held & Bit(i)) != 0)
            listed.push_back(i);
    return listed;
}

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
    void Name(const std::wstring& name) {
        wchar_t units[kProgramNameChars] = {};
        std::copy_n(name.begin(), std::min(name.size(), kProgramNameChars), units);
        Bytes(units, sizeof units);
    }
    void Checksum() { Dword(ksidle::Checksum(m_bytes.data(), m_bytes.size())); }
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

DecodeResult Refuse(DecodeError error) {
    DecodeResult result;
    result.error = error;
    return result;
}

bool ChecksumMatches(const BYTE* bytes, std::size_t size) {
    DWORD stored = 0;
    std::memcpy(&stored, bytes + size - kChecksumSize, sizeof stored);
    return stored == Checksum(bytes, size - kChecksumSize);
}

std::vector<BYTE> EncodeVersion2(const HoldRecord& record, const MachineId& machine) {
    Writer out;
    out.Dword(kMagic);
    out.Dword(kVersion2);
    out.Guid(machine);
    out.Guid(record.scheme);
    const auto values = [&](const SchemeValues& from) {
        for (std::size_t k = 0; k < kVersion2ValueCount; ++k)
            out.Dword(ValueAt(from, Version2Value(k)));
    };
    values(record.toPutBack);
    DWORD neverRead = 0;
    for (std::size_t k = 0; k < kVersion2ValueCount; ++k)
        if ((record.neverRead & Bit(Version2Value(k))) != 0)
            neverRead |= 1u << k;
    out.Dword(neverRead);
    const std::size_t count = std::min(record.holders.size(), kMaxHolders);
    out.Dword(static_cast<DWORD>(count));
    for (std::size_t h = 0; h < count; ++h) {
        const HolderEntry& holder = record.holders[h];
        out.Dword(holder.id.processId);
        out.Qword(holder.id.creationTime);
        out.Qword(holder.since);
        out.Name(holder.program);
        values(holder.written);
    }
    out.Checksum();
    return std::move(out.Out());
}

std::vector<BYTE> EncodeVersion3(const HoldRecord& record, const MachineId& machine) {
    Writer out;
    out.Dword(kMagic);
    out.Dword(kVersion3);
    out.Guid(machine);
    out.Guid(record.scheme);
    const std::size_t count = std::min(record.holders.size(), kMaxHolders);
    out.Dword(static_cast<DWORD>(count));
    for (std::size_t h = 0; h < count; ++h) {
        const HolderEntry& holder = record.holders[h];
        out.Dword(holder.id.processId);
        out.Qword(holder.id.creationTime);
        out.Qword(holder.since);
        out.Name(holder.program);
    }
    const std::vector<std::size_t> listed = HeldInOrder(record.held);
    out.Dword(static_cast<DWORD>(listed.size()));
    for (const std::size_t i : listed) {
        out.Guid(kIdleSettings[SettingOfValue(i)].id);
        out.Dword(SourceOfValue(i) == PowerSource::Ac ? kAcCode : kDcCode);
        out.Dword(ValueAt(record.toPutBack, i));
        out.Dword((record.neverRead & Bit(i)) != 0 ? kNeverReadFlag : 0);
    }
    for (std::size_t h = 0; h < count; ++h)
        for (const std::size_t i : listed)
            out.Dword(ValueAt(record.holders[h].written, i));
    out.Checksum();
    return std::move(out.Out());
}

DecodeResult DecodeVersion2(const BYTE* bytes, std::size_t size, const MachineId& machine,
                            const GUID& expectedScheme) {
    if (size < kVersion2HeaderSize + kChecksumSize)
        return Refuse(DecodeError::WrongSize);
    Reader in(bytes + 8);
    const GUID recordMachine = in.Guid();
    HoldRecord record;
    record.scheme = in.Guid();
    const auto values = [&](SchemeValues& into) {
        for (std::size_t k = 0; k < kVersion2ValueCount; ++k)
            ValueAt(into, Version2Value(k)) = in.Dword();
    };
    values(record.toPutBack);
    const DWORD neverRead = in.Dword();
    const DWORD count = in.Dword();
    if (count > kMaxHolders)
        return Refuse(DecodeError::TooManyHolders);
    if (size != kVersion2HeaderSize + count * kVersion2HolderSize + kChecksumSize)
        return Refuse(DecodeError::WrongSize);
    if (!ChecksumMatches(bytes, size))
        return Refuse(DecodeError::DamagedContent);
    if (!GuidsEqual(recordMachine, machine))
        return Refuse(DecodeError::OtherMachine);
    if (!GuidsEqual(record.scheme, expectedScheme))
        return Refuse(DecodeError::OtherScheme);
    if (neverRead >= (1u << kVersion2ValueCount))
        return Refuse(DecodeError::WrongFormat);
    record.held = Version2Values();
    for (std::size_t k = 0; k < kVersion2ValueCount; ++k)
        if ((neverRead & (1u << k)) != 0)
            record.neverRead = static_cast<ValueMask>(record.neverRead | Bit(Version2Value(k)));
    for (DWORD h = 0; h < count; ++h) {
        HolderEntry holder;
        holder.id.processId = in.Dword();
        holder.id.creationTime = in.Qword();
        holder.since = in.Qword();
        holder.program = in.Name();
        values(holder.written);
        record.holders.push_back(std::move(holder));
    }
    DecodeResult result;
    result.record = std::move(record);
    for (std::size_t k = 0; k < kVersion2ValueCount; ++k)
        result.listed.push_back(Version2Value(k));
    return result;
}

std::string GuidAndSourceText(const GUID& setting, DWORD source) {
    std::string text = GuidText(setting);
    if (source == kAcCode)
        return text + " AC";
    if (source == kDcCode)
        return text + " DC";
    return text + " of power source " + std::to_string(source);
}

// The start that every version from 3 on keeps, checked whole, then what follows it.
DecodeResult DecodeFromVersion3(const BYTE* bytes, std::size_t size, DWORD version,
                                const MachineId& machine, const GUID& expectedScheme) {
    if (size < kStartSize + kChecksumSize || size > kLargestRecord)
        return Refuse(DecodeError::WrongSize);
    Reader in(bytes + 8);
    const GUID recordMachine = in.Guid();
    const GUID scheme = in.Guid();
    const DWORD count = in.Dword();
    if (count > kMaxHolders)
        return Refuse(DecodeError::TooManyHolders);
    const std::size_t startSize = kStartSize + count * kStartHolderSize;
    if (size < startSize + kChecksumSize)
        return Refuse(DecodeError::WrongSize);
    if (!ChecksumMatches(bytes, size))
        return Refuse(DecodeError::DamagedContent);
    if (!GuidsEqual(recordMachine, machine))
        return Refuse(DecodeError::OtherMachine);
    if (!GuidsEqual(scheme, expectedScheme))
        return Refuse(DecodeError::OtherScheme);
    std::vector<HolderEntry> holders(count);
    for (HolderEntry& holder : holders) {
        holder.id.processId = in.Dword();
        holder.id.creationTime = in.Qword();
        holder.since = in.Qword();
        holder.program = in.Name();
    }
    const auto newer = [&](std::string why) {
        DecodeResult result = Refuse(DecodeError::Newer);
        result.newer = NewerRecord{scheme, version, holders, std::move(why)};
        return result;
    };
    if (version > kVersion3)
        return newer("record version " + std::to_string(version));

    if (size < startSize + 4 + kChecksumSize)
        return Refuse(DecodeError::WrongSize);
    const DWORD valueCount = in.Dword();
    if (valueCount > kLargestRecord / kValueSize ||
        size != startSize + 4 + valueCount * (kValueSize + 4 * count) + kChecksumSize)
        return Refuse(DecodeError::WrongSize);
    HoldRecord record;
    record.scheme = scheme;
    record.held = 0;
    std::vector<std::optional<std::size_t>> slots; // the scheme's value of each listed one
    std::string unknown;
    for (DWORD k = 0; k < valueCount; ++k) {
        const GUID setting = in.Guid();
        const DWORD source = in.Dword();
        const DWORD putBack = in.Dword();
        const DWORD flags = in.Dword();
        const std::optional<std::size_t> i = ValueNamed(setting, source);
        slots.push_back(i);
        if (!i || (flags & ~kNeverReadFlag) != 0) {
            if (unknown.empty())
                unknown = i ? "flags " + std::to_string(flags) + " of " +
                                  GuidAndSourceText(setting, source)
                            : "a setting this version does not know, " +
                                  GuidAndSourceText(setting, source);
            continue;
        }
        if ((record.held & Bit(*i)) != 0)
            return Refuse(DecodeError::WrongFormat); // the same value twice
        record.held = static_cast<ValueMask>(record.held | Bit(*i));
        ValueAt(record.toPutBack, *i) = putBack;
        if ((flags & kNeverReadFlag) != 0)
            record.neverRead = static_cast<ValueMask>(record.neverRead | Bit(*i));
    }
    if (!unknown.empty())
        return newer(unknown);
    for (HolderEntry& holder : holders)
        for (const std::optional<std::size_t>& i : slots)
            ValueAt(holder.written, *i) = in.Dword();
    record.holders = std::move(holders);
    DecodeResult result;
    result.record = std::move(record);
    for (const std::optional<std::size_t>& i : slots)
        result.listed.push_back(*i);
    return result;
}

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
    const ValueMask held = static_cast<ValueMask>(record.held & kAllValues);
    if (held == Version2Values())
        return EncodeVersion2(record, machine);
    HoldRecord listed = record;
    listed.held = held;
    return EncodeVersion3(listed, machine);
}

DecodeResult DecodeRecord(const BYTE* bytes, std::size_t size, const MachineId& machine,
                          const GUID& expectedScheme) {
    if (bytes == nullptr || size < 8 + kChecksumSize)
        return Refuse(DecodeError::WrongSize);
    Reader in(bytes);
    if (in.Dword() != kMagic)
        return Refuse(DecodeError::WrongFormat);
    const DWORD version = in.Dword();
    if (version == kVersion2)
        return DecodeVersion2(bytes, size, machine, expectedScheme);
    if (version < kVersion3)
        return Refuse(DecodeError::WrongFormat);
    return DecodeFromVersion3(bytes, size, version, machine, expectedScheme);
}

DWORD ToListedMask(ValueMask mask, ValueMask held) {
    const std::vector<std::size_t> order = HeldInOrder(held);
    DWORD listed = 0;
    for (std::size_t k = 0; k < order.size(); ++k)
        if ((mask & Bit(order[k])) != 0)
            listed |= 1u << k;
    return listed;
}

ValueMask FromListedMask(DWORD mask, const std::vector<std::size_t>& listed) {
    ValueMask values = 0;
    for (std::size_t k = 0; k < listed.size() && k < 32; ++k)
        if ((mask & (1u << k)) != 0)
            values = static_cast<ValueMask>(values | Bit(listed[k]));
    return values;
}

const char* DecodeErrorText(DecodeError error) {
    switch (error) {
    case DecodeError::None:
        return "a sound record";
    case DecodeError::WrongSize:
        return "a record of the wrong size";
    case DecodeError::WrongFormat:
        return "not a hold record";
    case DecodeError::DamagedContent:
        return "a damaged record (checksum mismatch)";
    case DecodeError::OtherMachine:
        return "a record of another machine";
    case DecodeError::OtherScheme:
        return "a record that names another scheme";
    case DecodeError::TooManyHolders:
        return "a record with too many holders";
    case DecodeError::Newer:
        return "a record of a newer version of ksidle";
    }
    return "an unreadable record";
}

} // namespace ksidle
