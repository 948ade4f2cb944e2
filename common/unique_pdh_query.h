#pragma once

#include "unique_resource.h"

#include <windows.h>
#include <pdh.h>

namespace ksidle {

// A performance-counter query of PDH: closing it frees its counters too. Kept apart from
// unique_resource.h so that only the programs that read counters include pdh.h and link pdh.
using UniquePdhQuery = UniqueResource<PDH_HQUERY, &::PdhCloseQuery>;

} // namespace ksidle
