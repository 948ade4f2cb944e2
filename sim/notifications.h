#pragma once

#include "scheme_store.h"

// The library's power notifications: the registrations of this process, the thread that calls
// them back, and the wake events by which a change reaches every process that listens.
namespace ksidle::sim {

// Sets the wake event of every process that listens to `store`, this one included, and forgets
// those that are gone. Called under the state lock, after a change that a notification tells.
void WakeListeners(SchemeStore& store);

// Notifications back to their default, the callbacks uncounted and no callback event.
void ResetNotifications();

} // namespace ksidle::sim
