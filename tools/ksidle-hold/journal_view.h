#pragma once

#include "recovery_run.h"

#include "hold_record.h"
#include "recovery.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The hold journal as ksidle-hold shows it and judges a hold by: every record with what a
// recovery would do with it now, decided without writing anything.
namespace ksidle::hold {

// A scheme's record with what the holders that could not have the lock keep in values of their
// own folded in, as a recovery folds them.
struct RecordView {
    HoldRecord record;
    RecoveredRecord recovery; // a dry run: which holders are gone, and each value's fate
    // Holders whose entry is only in their own value: they have not joined the record (yet).
    std::vector<HolderId> notJoined;

    bool Joined(const HolderId& holder) const;
};

struct JournalView {
    tools::JournalState state = tools::JournalState::Absent;
    std::string error;     // when the journal is unusable or read only
    bool lockKept = false; // unusable only because another process keeps its lock
    // Whether its records could be read: it is absent (no records) or open.
    bool Consulted() const { return state != tools::JournalState::Unusable; }
    std::vector<RecordView> records;
    std::vector<BadEntry> bad; // values that are no records
    // Records that this version cannot read, which it leaves as they are, with their holders.
    std::vector<NewerRecordLeft> newer;

    const RecordView* Find(const GUID& scheme) const;
    const NewerRecordLeft* FindNewer(const GUID& scheme) const;
};

// Reads this machine's journal without creating or changing it. This process counts as no
// holder: it asks before its hold and after its release.
JournalView ViewJournal(const PowerPolicyApi& api);

// The scheme's own values as the journal has them: the values to put back while live holders
// share the record; with every holder gone, what a recovery gives back and, where it leaves a
// value alone, the value as it is. A value that the record does not hold is `read`'s, as read
// from the scheme. Nothing when the scheme no longer exists.
std::optional<SchemeValues> OwnValues(const RecordView& view, const SchemeValues& read);

// "AC demote threshold": value i of a scheme, as ValueAt numbers them.
std::string ValueLabel(std::size_t i);
// "process 1234 (ksidle-hold.exe)"
std::string HolderText(const HolderEntry& holder);
// "process 1234 (ksidle-hold.exe), process 1240 (ksidle-hold.exe)"
std::string HoldersText(const std::vector<HolderEntry>& holders);
// "a record of a newer version of ksidle (record version 4)"
std::string NewerRecordTitle(const NewerRecordLeft& left);
// A FILETIME (UTC) as local time, "2024-05-01 12:00:01", or to the millisecond as a timeline
// gives it, "2024-05-01 12:00:01.250".
enum class TimeDetail { Seconds, Milliseconds };
std::string LocalTimeText(ULONGLONG filetime, TimeDetail detail = TimeDetail::Seconds);

} // namespace ksidle::hold
