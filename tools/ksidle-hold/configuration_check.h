#pragma once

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

} // namespace ksidle::hold
