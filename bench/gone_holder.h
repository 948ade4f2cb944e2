#pragma once

#include "hold_record.h"
#include "bench_library.h"

// A holder that was killed while holding: the scheme still at what it wrote, and its record in
// the journal, the way the next process's first plug-in finds them.
namespace ksidle::bench {

// A process that has ended (created suspended and killed): a holder that is gone for certain.
HolderId EndedProcess();

// The first scheme held by `gone` at the configured values, with its own values in the journal
// as the values to put back.
void LeaveHeldBy(const BenchLibrary& library, const HolderId& gone);

// Throws when the first scheme does not hold its own values: the recovery did not happen.
void RequireOwnValuesBack(const BenchLibrary& library);

} // namespace ksidle::bench
