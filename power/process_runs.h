#pragma once

#include "hold_record.h"

#include <windows.h>

// Whether a process that shows itself in one of the shared tables still runs. Those tables only
// show; the journal's holders are judged by their marks (holder_identity.h).
namespace ksidle {

// The process of that id and creation time has not exited.
bool ProcessRuns(const HolderId& process);
// Some process of that id has not exited, whenever it was created: where only the id is known.
bool ProcessIdRuns(DWORD processId);

} // namespace ksidle
