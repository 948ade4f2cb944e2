#pragma once

#include "power_policy_api.h"
#include "recovery.h"

// The Event Log's account of a recovery: for each scheme that got values back which a holder
// that has gone left there, which holder, which values, and where and when it happened. Values
// that a process's own hold left for the recovery (a leave that had to wait, say) are no gone
// holder's and go unreported, as is anything a dry run only decided.
namespace ksidle {

enum class GiveBackOccasion {
    CaptureStart, // a holder's start, before it reads the schemes
    CaptureEnd,   // a holder's end, once its own values are back
    Logon,        // ksidle-recover
    Uninstall,    // ksidle-recover --uninstall, which the package's uninstall runs
    OnDemand,     // ksidle-hold --recover
};

// Queues the events (the reporter's thread reports them); never fails. Each event names its
// scheme as api reads the name then: one call for each event, and none without one.
void ReportGivenBack(const PowerPolicyApi& api, const RecoveryReport& report,
                     GiveBackOccasion occasion) noexcept;

} // namespace ksidle
