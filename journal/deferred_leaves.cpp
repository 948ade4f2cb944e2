#include "deferred_leaves.h"

#include "holder_identity.h"
#include "module_path.h"
#include "module_thread.h"
#include "pending_hold.h"
#include "folded_record.h"
#include "recovery.h"
#include "recovery_events.h"
#include "unique_resource.h"

#include <memory>
#include <utility>

namespace ksidle {
namespace {

void RemoveSelf(HoldRecord& record, const HolderId& self) {
    while (record.Remove(self)) {
    }
}

// Under the lock: the process leaves the scheme. True when it was the last holder: then its
// entry stays as one that has ended, for the recovery that follows to give the values back.
bool FinishLeave(JournalSession& journal, const HoldJournal& place, const UnfinishedLeave& leave) {
    const HolderId self = CurrentHolder();
    const FoldedRecord view = ReadFoldedRecord(place, &journal, leave.record.scheme, self);
    if (view.newer)
        return false; // left as it is, with this process's own value, for a version that reads it
    HoldRecord record = view.record ? *view.record : leave.record;
    PendingHold mine;
    mine.holder = self;
    mine.known = view.shared ? leave.known : kAllValues;
    mine.record = leave.record;
    Fold(record, mine);
    const bool last = OtherLiveHolders(record, self).empty();
    RemoveSelf(record, self);
    if (last) {
        HolderEntry ended = leave.record.holders.front();
        ended.id = HolderId{};
        record.holders.push_back(ended);
    }
    if (journal.Write(record)) {
        RemovePending(place.KeyPath(), leave.record.scheme);
        RemoveFoldedGone(place, view);
    }
    return last;
}

} // namespace

struct DeferredLeaves::Finisher {
    DeferredLeaves* leaves = nullptr;
    std::unique_ptr<HoldJournal> journal;
    PowerPolicyApi api;
    UniqueModule library; // a reference of its own to the power-policy library
};

void DeferredLeaves::Add(UnfinishedLeave leave) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_leaves.push_back(std::move(leave));
}

bool DeferredLeaves::Any() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_leaves.empty();
}

std::optional<UnfinishedLeave> DeferredLeaves::TakeBack(const GUID& scheme) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto leave = m_leaves.begin(); leave != m_leaves.end(); ++leave) {
        if (!GuidsEqual(leave->record.scheme, scheme))
            continue;
        std::optional<UnfinishedLeave> taken = std::move(*leave);
        m_leaves.erase(leave);
        return taken;
    }
    return std::nullopt;
}

std::vector<UnfinishedLeave> DeferredLeaves::TakeAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<UnfinishedLeave> taken;
    taken.swap(m_leaves);
    return taken;
}

void DeferredLeaves::FinishAll(const PowerPolicyApi& api, JournalSession& journal,
                               const HoldJournal& place) {
    bool giveBack = false;
    for (const UnfinishedLeave& leave : TakeAll())
        giveBack = FinishLeave(journal, place, leave) || giveBack;
    // Only values that the scheme still holds as written go back: whatever was set since stays.
    if (giveBack)
        ReportGivenBack(api, Recover(api, journal, OwnEntries::Alive),
                        GiveBackOccasion::CaptureEnd);
}

void DeferredLeaves::FinishLater(const PowerPolicyApi& api) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_leaves.empty() || m_finisherRunning)
        return;
    auto finisher = std::make_unique<Finisher>();
    finisher->leaves = this;
    finisher->journal = HoldJournal::Open();
    finisher->api = api;
    finisher->library.reset(ReferenceModuleAt(reinterpret_cast<const void*>(api.PowerEnumerate)));
    if (finisher->journal && finisher->library &&
        ModuleThread::Start(&DeferredLeaves::FinisherProc, finisher.get())) {
        finisher.release();
        m_finisherRunning = true;
    }
}

DWORD WINAPI DeferredLeaves::FinisherProc(LPVOID parameter) {
    std::unique_ptr<Finisher> finisher(static_cast<Finisher*>(parameter));
    DeferredLeaves& leaves = *finisher->leaves;
    for (;;) {
        if (const auto journal = finisher->journal->Lock())
            leaves.FinishAll(finisher->api, *journal, *finisher->journal);
        std::lock_guard<std::mutex> lock(leaves.m_lock);
        if (leaves.m_leaves.empty()) {
            leaves.m_finisherRunning = false;
            break;
        }
    }
    finisher.reset();
    ModuleThread::End(&DeferredLeaves::FinisherProc);
}

DeferredLeaves& ProcessDeferredLeaves() {
    static DeferredLeaves leaves;
    return leaves;
}

} // namespace ksidle
