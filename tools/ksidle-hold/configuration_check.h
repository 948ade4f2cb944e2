#pragma once

#include "configuration.h"
#include "program_lists.h"
#include "scheme_values.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ksidle::hold {

// One line for each value held outside its setting's range, in the configuration key's order:
// the value's name, the key and registry view it comes from, the value and the range. The
// module writes such values as they stand; the user hears of them before the system does.
std::vector<std::string> RangeWarnings(const ConfigurationReading& reading);

// One line for what keeps the module from holding a key's values as they stand: a key that
// cannot be read (with the system's text), each value of another type or size (its name, type
// and size, and what is held instead), each value that cannot be read, each value choosing
// when the module holds that is out of its range (and what is taken), first of the
// configuration key, then of the policy key; each name in either key that feeds no setting
// (`otherNames` and `otherPolicyNames`, as OtherValueNames and OtherPolicyValueNames give
// them). Then the range warnings of what is held.
std::vector<std::string>
ConfigurationWarnings(const ConfigurationReading& reading,
                      const std::vector<std::wstring>& otherNames,
                      const std::vector<std::wstring>& otherPolicyNames = {});

// What --config prints: both keys and whether they were read, each value with the number a hold
// would take and where it comes from, the program lists, whether `program` would hold (when one
// is named), then the warnings. `allUsed` is false when some stored value is not used (a value
// out of its range but held as it stands is used). A value that a Windows policy overrides
// (`overridden`, bits as ValueBit gives them) is said to be not held.
struct ConfigurationReport {
    std::vector<std::string> lines;
    bool allUsed = true;
};

ConfigurationReport ReportConfiguration(const ConfigurationReading& reading,
                                        const std::vector<std::wstring>& otherNames,
                                        const std::vector<std::wstring>& otherPolicyNames,
                                        const ProgramLists& lists, const std::wstring& program,
                                        ValueMask overridden = 0);
// The same without program lists.
ConfigurationReport ReportConfiguration(const ConfigurationReading& reading,
                                        const std::vector<std::wstring>& otherNames,
                                        const std::vector<std::wstring>& otherPolicyNames,
                                        ValueMask overridden = 0);

// ksidle-hold --config [--program NAME]: prints what a hold would take, read as the module reads
// it; `program` empty when none is named. Returns the exit code.
int ShowConfiguration(std::FILE* out, const std::wstring& program);

} // namespace ksidle::hold
