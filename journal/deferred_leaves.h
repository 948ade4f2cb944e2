#pragma once

#include "hold_journal.h"
#include "hold_record.h"
#include "power_policy_api.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <vector>

// The leaves that had to wait for the journal's lock, of every hold of this process: any of its
// holds that has the lock finishes them, or a thread of their own once the lock is free. A process
// that ends first leaves the entry of a gone holder, which the next start or recovery mends.
namespace ksidle {

// A leave that had to wait for the lock.
struct UnfinishedLeave {
    HoldRecord record; // the values as this process knows them, with its entry
    ValueMask known = 0;
};

class DeferredLeaves {
public:
    DeferredLeaves() = default;
    DeferredLeaves(const DeferredLeaves&) = delete;
    DeferredLeaves& operator=(const DeferredLeaves&) = delete;

    void Add(UnfinishedLeave leave);
    bool Any() const;
    // The scheme's leave, taken out again: the scheme is held once more before the lock was had,
    // and still holds this process's writes.
    std::optional<UnfinishedLeave> TakeBack(const GUID& scheme);
    // Under the lock: finishes every leave. Where this process was the last holder, the values
    // go back that the scheme still holds as written.
    void FinishAll(const PowerPolicyApi& api, JournalSession& journal, const HoldJournal& place);
    // Finishes them on a thread of their own as soon as the lock is free, unless one runs already.
    // When no thread can be had, they stay for this process's next hold.
    void FinishLater(const PowerPolicyApi& api);

private:
    struct Finisher;
    static DWORD WINAPI FinisherProc(LPVOID parameter);
    std::vector<UnfinishedLeave> TakeAll();

    mutable std::mutex m_lock;
    std::vector<UnfinishedLeave> m_leaves;
    bool m_finisherRunning = false;
};

// The process's one queue of leaves, which all of its holds share.
DeferredLeaves& ProcessDeferredLeaves();

} // namespace ksidle
