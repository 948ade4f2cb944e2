#pragma once

#include <cstdio>

namespace ksidle::hold {

// The processes that hold only while a plug-in runs, each with what it does now: nothing held
// while no plug-in runs, holding, or inside its release delay and until when. Nothing when there
// are none.
void PrintRunningStates(std::FILE* out);

} // namespace ksidle::hold
