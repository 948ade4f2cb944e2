#pragma once

#include "configuration.h"
#include "scheme_values.h"

#include <string>
#include <vector>

namespace ksidle::hold {

// " (64-bit view)" or " (32-bit view)": the registry view that this process, and so the module in
// it, reads (a 32-bit process on 64-bit Windows reads the 32-bit one); empty where there is only
// one.
std::string RegistryViewText();

// One line for each configured value outside its setting's range, in the configuration key's
// order: the value's name, the key and registry view it comes from, the value and the range.
// The module writes such values as they stand; the user hears of them before the system does.
std::vector<std::string> RangeWarnings(const SchemeValues& configured);

// One line for what keeps the module from holding the key's values as they stand: a key that
// cannot be read (with the system's text), each value of another type or size (its name, type
// and size, and the default held instead), each value that cannot be read, each value choosing
// when the module holds that is out of its range (and the default taken), and each name in the
// key that feeds no setting (`otherNames`, as OtherValueNames gives them). Then the range
// warnings of what is held.
std::vector<std::string> ConfigurationWarnings(const ConfigurationReading& reading,
                                               const std::vector<std::wstring>& otherNames);

} // namespace ksidle::hold
