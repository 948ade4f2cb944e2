#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

// The processor-idle values of one power source, a field for each setting of the settings table
// (idle_setting_table.h), which every loop over them walks. The manager never interprets them:
// it reads, stores, compares and writes them back in the platform's own units.
struct ProcessorIdleSettings {
    DWORD idleTimeCheck = 50000;
    DWORD demoteThreshold = 40;
    DWORD promoteThreshold = 40;
    DWORD idleDisable = 0;
    DWORD idleThresholdScaling = 0;
    DWORD idleStateMaximum = 0;
};

bool operator==(const ProcessorIdleSettings& a, const ProcessorIdleSettings& b);
bool operator!=(const ProcessorIdleSettings& a, const ProcessorIdleSettings& b);

// One bit per value of a scheme: the AC values of the settings in field order, then the DC
// values.
using ValueMask = std::uint16_t;

// One power scheme as seen at one snapshot.
struct SchemeRecord {
    GUID schemeGuid{}; // the null GUID names no scheme
    std::string friendlyName;
    ProcessorIdleSettings acSettings;
    ProcessorIdleSettings dcSettings;
    bool isActive = false;
    // Values that no read has yet returned: such a field holds a default, not the scheme's own
    // value, and is never written back. Not part of the comparison: it tells how a value is known,
    // not what the scheme holds.
    ValueMask unreadValues = 0;
    // The values of opt-in settings that are held in this scheme: configured, and read from it.
    // An opt-in value without its bit is not the scheme's business here: never written, given
    // back or recorded. Not part of the comparison either.
    ValueMask heldOptIn = 0;
};

bool operator==(const SchemeRecord& a, const SchemeRecord& b);
bool operator!=(const SchemeRecord& a, const SchemeRecord& b);

// Byte-for-byte comparison of the 16 stored bytes.
bool GuidsEqual(const GUID& a, const GUID& b);
bool IsNullGuid(const GUID& guid);

namespace ksidle {
// Whether record holds ac on mains power or dc on battery: only the current power source's values
// count, and an unknown line status matches neither.
bool HoldsValuesOfPowerSource(const SchemeRecord& record, const ProcessorIdleSettings& ac,
                              const ProcessorIdleSettings& dc, const SYSTEM_POWER_STATUS& power);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case: the key of a scheme in a snapshot and
// the name of its record in the journal.
std::string GuidText(const GUID& guid);
} // namespace ksidle

// Every scheme at one moment, keyed by ksidle::GuidText of its GUID (PwrManagerTool::FormatGuid).
using SchemeSnapshot = std::map<std::string, SchemeRecord>;

// Same entries in key order with record-equal records.
bool SnapshotsEqual(const SchemeSnapshot& a, const SchemeSnapshot& b);
