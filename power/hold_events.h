#pragma once

#include "changed_back.h"
#include "configuration.h"
#include "idle_setting_table.h"
#include "idle_settings.h"
#include "program_lists.h"

#include <vector>

// What the manager tells the Event Log: only what an administrator has to act on. The events go
// through the reporter's queue, so none of this waits for the Event Log or fails a hold.
namespace ksidle {

// One write of a hold that the power-policy library refused, and its error.
struct RefusedWrite {
    PowerSource source = PowerSource::Ac;
    IdleSetting setting = kIdleTimeCheck;
    DWORD error = ERROR_SUCCESS;
};

// The library refused these writes of the configured values into scheme; the caller reports
// once per hold.
void ReportRefusedWrites(const SchemeRecord& scheme, const std::vector<RefusedWrite>& refused);

// A Windows policy overrides these held values (bits as ValueBit gives them): each once per
// process.
void ReportPolicyOverrides(ValueMask overridden);

// Another program keeps setting a value of scheme back; the caller reports once per hold.
void ReportValueChangedBack(const SchemeRecord& scheme, const ChangedBack& fight);

// The configuration key or the policy key that cannot be read, and the idle settings' values
// that either key has and that are not used (wrong type, unreadable) or out of range: each once
// per process and key.
void ReportConfigurationFindings(const ConfigurationReading& reading);

// The same for the values that choose when the process holds: a number out of range is no
// number there, and its default is taken.
void ReportHoldModeFindings(const HoldMode& mode);

// A subkey of the program lists that cannot be read, and each of its values that names no
// program, once per process.
void ReportProgramListFindings(const ProgramLists& lists);

} // namespace ksidle
