#pragma once

#include "hold_options.h"

// ksidle-hold's hold: one plug-in held the way a capture device's proxy filter holds it, what the
// power manager does to the power schemes meanwhile said in a timeline, and a verdict on what
// the release left.
namespace ksidle::hold {

// Holds until the options' --seconds pass, or Enter or Ctrl+C, then judges the release. Returns
// the exit code.
int HoldAndJudge(const HoldOptions& options);

} // namespace ksidle::hold
