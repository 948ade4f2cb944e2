#pragma once

#include "hold_journal.h"
#include "hold_record.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// A scheme's record as its holders see it: the shared one with the values that holders which
// could not have the lock keep of their own folded in.
namespace ksidle {

// The other holders of record, self not counted, that are alive.
std::vector<HolderEntry> OtherLiveHolders(const HoldRecord& record, const HolderId& self);

struct FoldedRecord {
    std::optional<HoldRecord> shared; // as stored
    std::optional<HoldRecord> record; // folded; none when there is neither
    std::vector<std::wstring> gone;   // folded values of holders that are gone
    // The scheme's record is one that this version cannot read: it is none of this version's to
    // write, and nothing is folded.
    bool newer = false;
};

// scheme's record as self sees it, self's own value left out: under the lock when journal is
// given, otherwise read without it.
FoldedRecord ReadFoldedRecord(const HoldJournal& place, JournalSession* journal, const GUID& scheme,
                              const HolderId& self);

// Once the record that shows them is written: the values of gone holders that were folded in
// are removed.
void RemoveFoldedGone(const HoldJournal& place, const FoldedRecord& view);

} // namespace ksidle
