#pragma once

#include "hold_record.h"
#include "idle_setting_table.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Journal records laid out byte by byte as each version writes them, apart from the module's own
// codec: what an older module leaves, and what a newer one may.
namespace ksidle::test {

constexpr DWORD kRecordMagic = 0x4A48534B; // "KSHJ"
constexpr DWORD kAc = 0;
constexpr DWORD kDc = 1;

// The five settings whose ten values a record of version 2 holds, in its fixed order, whatever
// settings this version knows.
constexpr IdleSetting kVersion2Settings[] = {kIdleTimeCheck, kDemoteThreshold, kPromoteThreshold,
                                             kIdleDisable, kIdleThresholdScaling};

constexpr ValueMask Version2Values() {
    unsigned mask = 0;
    for (const IdleSetting setting : kVersion2Settings)
        mask |= ValueBit(PowerSource::Ac, setting) | ValueBit(PowerSource::Dc, setting);
    return static_cast<ValueMask>(mask);
}

// A mask of this version's values in version 2's numbering: bit k for its k-th value, the AC
// values of kVersion2Settings in order, then the DC ones.
inline DWORD Version2Mask(ValueMask mask) {
    DWORD numbered = 0;
    DWORD bit = 1;
    for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc})
        for (const IdleSetting setting : kVersion2Settings) {
            if ((mask & ValueBit(source, setting)) != 0)
                numbered |= bit;
            bit <<= 1;
        }
    return numbered;
}

// A setting that only a later version knows.
constexpr GUID kLaterSetting = {
    0x0DDBA11, 0x5E77, 0x4E6E, {0x91, 0x6E, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

// What a holder of another version, made by hand, writes: the configured defaults but for the
// AC demote threshold, so that a write of this version's holders over it shows.
inline const SchemeValues kHeldByHand = [] {
    SchemeValues values{ConfiguredDefaults(), ConfiguredDefaults()};
    FieldOf(values.ac, kDemoteThreshold) = 98;
    return values;
}();

// One value as a record of version 3 names it.
struct NamedValue {
    GUID setting;
    DWORD source; // kAc, kDc
    DWORD putBack;
    DWORD flags = 0; // bit 0: never read
};

class RecordBytes {
public:
    void Dword(DWORD value) { Put(&value, sizeof value); }
    void Qword(ULONGLONG value) { Put(&value, sizeof value); }
    void Guid(const GUID& value) { Put(&value, sizeof value); }
    void Name(const std::wstring& name) {
        std::wstring units = name.substr(0, kProgramNameChars);
        units.resize(kProgramNameChars, L'\0');
        Put(units.data(), 2 * kProgramNameChars);
    }
    void Bytes(const std::vector<BYTE>& bytes) { Put(bytes.data(), bytes.size()); }
    // The five values of version 2 of one power source.
    void Settings(const ProcessorIdleSettings& s) {
        for (const IdleSetting setting : kVersion2Settings)
            Dword(FieldOf(s, setting));
    }
    // The start that every version from 3 on keeps.
    void Start(DWORD version, const MachineId& machine, const GUID& scheme,
               const std::vector<HolderEntry>& holders) {
        Dword(kRecordMagic);
        Dword(version);
        Guid(machine);
        Guid(scheme);
        Dword(static_cast<DWORD>(holders.size()));
        for (const HolderEntry& holder : holders) {
            Dword(holder.id.processId);
            Qword(holder.id.creationTime);
            Qword(holder.since);
            Name(holder.program);
        }
    }
    // FNV-1a of everything so far, appended.
    std::vector<BYTE> Sealed() const {
        std::uint32_t hash = 2166136261u;
        for (const BYTE b : m_bytes) {
            hash ^= b;
            hash *= 16777619u;
        }
        std::vector<BYTE> bytes = m_bytes;
        bytes.resize(bytes.size() + 4);
        std::memcpy(bytes.data() + bytes.size() - 4, &hash, 4);
        return bytes;
    }

private:
    void Put(const void* data, std::size_t size) {
        const auto* first = static_cast<const BYTE*>(data);
        m_bytes.insert(m_bytes.end(), first, first + size);
    }
    std::vector<BYTE> m_bytes;
};

// As the versions before 3 write it: the ten values of version 2's five settings, AC then DC;
// neverRead in version 2's numbering (Version2Mask).
inline std::vector<BYTE> Version2Record(const MachineId& machine, const GUID& scheme,
                                        const SchemeValues& toPutBack, DWORD neverRead,
                                        const std::vector<HolderEntry>& holders) {
    RecordBytes out;
    out.Dword(kRecordMagic);
    out.Dword(2);
    out.Guid(machine);
    out.Guid(scheme);
    out.Settings(toPutBack.ac);
    out.Settings(toPutBack.dc);
    out.Dword(neverRead);
    out.Dword(static_cast<DWORD>(holders.size()));
    for (const HolderEntry& holder : holders) {
        out.Dword(holder.id.processId);
        out.Qword(holder.id.creationTime);
        out.Qword(holder.since);
        out.Name(holder.program);
        out.Settings(holder.written.ac);
        out.Settings(holder.written.dc);
    }
    return out.Sealed();
}

// Version 3: written[h][k] is what holder h writes into value k.
inline std::vector<BYTE> Version3Record(const MachineId& machine, const GUID& scheme,
                                        const std::vector<HolderEntry>& holders,
                                        const std::vector<NamedValue>& values,
                                        const std::vector<std::vector<DWORD>>& written) {
    RecordBytes out;
    out.Start(3, machine, scheme, holders);
    out.Dword(static_cast<DWORD>(values.size()));
    for (const NamedValue& value : values) {
        out.Guid(value.setting);
        out.Dword(value.source);
        out.Dword(value.putBack);
        out.Dword(value.flags);
    }
    for (const std::vector<DWORD>& holder : written)
        for (const DWORD value : holder)
            out.Dword(value);
    return out.Sealed();
}

// The values of a scheme as version 3 names them, in this version's order.
inline std::vector<NamedValue> NamedValues(const SchemeValues& toPutBack) {
    std::vector<NamedValue> values;
    for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc})
        for (const IdleSettingInfo& setting : kIdleSettings)
            values.push_back(NamedValue{setting.id, source == PowerSource::Ac ? kAc : kDc,
                                        (source == PowerSource::Ac ? toPutBack.ac : toPutBack.dc).*
                                            setting.field});
    return values;
}

inline std::vector<DWORD> WrittenInOrder(const SchemeValues& written) {
    std::vector<DWORD> values;
    for (const NamedValue& value : NamedValues(written))
        values.push_back(value.putBack);
    return values;
}

// A later version's record: the start that every version keeps, then what that version writes.
inline std::vector<BYTE> LaterVersionRecord(DWORD version, const MachineId& machine,
                                            const GUID& scheme,
                                            const std::vector<HolderEntry>& holders,
                                            const std::vector<BYTE>& rest) {
    RecordBytes out;
    out.Start(version, machine, scheme, holders);
    out.Bytes(rest);
    return out.Sealed();
}

} // namespace ksidle::test
