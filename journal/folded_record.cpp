#include "folded_record.h"

#include "holder_identity.h"
#include "pending_hold.h"

namespace ksidle {
namespace {

// The process itself is not counted: it asks about holders other than itself.
bool IsOtherLiveHolder(const HolderEntry& holder, const HolderId& self) {
    return !(holder.id == self) && HolderLiveness(holder.id) == Liveness::Alive;
}

} // namespace

std::vector<HolderEntry> OtherLiveHolders(const HoldRecord& record, const HolderId& self) {
    std::vector<HolderEntry> alive;
    for (const HolderEntry& holder : record.holders)
        if (IsOtherLiveHolder(holder, self))
            alive.push_back(holder);
    return alive;
}

FoldedRecord ReadFoldedRecord(const HoldJournal& place, JournalSession* journal, const GUID& scheme,
                              const HolderId& self) {
    FoldedRecord view;
    std::vector<PendingHold> values;
    if (journal != nullptr) {
        // Records change only under the lock: the pass that lists the pending values shows the
        // record as well.
        values = journal->Pending(scheme);
        view.shared = journal->Read(scheme, &view.newer);
    } else {
        view.shared = ReadRecordUnlocked(place.KeyPath(), place.Machine(), scheme, &view.newer);
        values = ReadPending(place.KeyPath(), place.Machine());
    }
    if (view.newer)
        return view;
    view.record = view.shared;
    for (const PendingHold& pending : values) {
        if (!GuidsEqual(pending.record.scheme, scheme) || pending.holder == self)
            continue;
        if (!view.record) {
            view.record = pending.record;
            view.record->holders.clear();
        }
        Fold(*view.record, pending);
        if (HolderLiveness(pending.holder) == Liveness::Gone)
            view.gone.push_back(pending.name);
    }
    return view;
}

void RemoveFoldedGone(const HoldJournal& place, const FoldedRecord& view) {
    for (const std::wstring& name : view.gone)
        RemovePendingValue(place.KeyPath(), name);
}

} // namespace ksidle
