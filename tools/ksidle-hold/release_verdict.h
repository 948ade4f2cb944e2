#pragma once

#include "hold_session.h"
#include "power_reader.h"

#include "hold_record.h"

#include <optional>

// What ksidle-hold prints after the release: each scheme's table of values before, during and
// after the hold, the active scheme and the values in effect, and the verdict with its exit code.
namespace ksidle::hold {

// The worst of one scheme's values: NOT restored over still held over left held by a holder
// that is gone (in a hold that never held) over restored.
enum class SchemeVerdict { Restored, LeftByGone, StillHeld, NotRestored };

// Prints the before/during/after table of one scheme. A scheme that is no longer listed was
// deleted during the hold: it has no values left to restore. A value back at its own that a
// Windows policy overrides (`overridden`, bits as ValueBit gives them) was not held.
SchemeVerdict PrintVerdict(const SchemeHistory& h, bool deleted, ValueMask overridden = 0);

// The line that names the values a Windows policy overrides, which the module does not write;
// nothing when there are none.
void PrintPolicyOverrides(ValueMask overridden);

// Prints which scheme is active after the release. The module makes the scheme it held last
// active again: activeKept says it did. A holder that is not the last leaves that to the last
// one (leftToOther).
SchemeVerdict PrintActiveSchemeVerdict(bool activeKept, bool leftToOther);
// In its place when the hold ended on battery, where the configuration holds nothing: the module
// activated no scheme at the release, and the one active is the user's.
SchemeVerdict PrintActiveSchemeLeftOnBattery();

// The platform applies what is written into the active scheme only when the scheme is activated:
// values given back but not put into effect leave the processor running as held. Checked where
// the library can tell; false when the values in effect are not the active scheme's.
// A value that a Windows policy overrides is the policy's in effect, not the scheme's.
bool CheckValuesInEffect(const PowerReader& reader, const std::optional<GUID>& active,
                         ValueMask overridden = 0);

// Prints the verdict on the worst of all that was judged, and returns the exit code that says it.
// stillHolding: the holder that still holds, for a verdict of StillHeld. lookedAfterRelease: the
// journal could not be consulted before the hold. programHolds: the program lists let this
// program's plug-ins hold (else the module held nothing, whatever the graph did).
int PrintOutcome(SchemeVerdict worst, const std::optional<HolderEntry>& stillHolding,
                 bool lookedAfterRelease, bool programHolds);

} // namespace ksidle::hold
