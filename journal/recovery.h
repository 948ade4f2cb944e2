#pragma once

#include "hold_journal.h"
#include "power_policy_api.h"

#include <vector>

// Gives back what holders that are gone still hold. Only values that a scheme still holds
// exactly as a gone holder wrote them are touched: whatever the user or another program set
// since is theirs. The active scheme is never changed: a scheme given back that is the active one
// is activated again, which puts its values into effect.
namespace ksidle {

enum class ValueOutcome {
    GivenBack,
    NeverRead,    // left alone: the holder never knew the scheme's own value
    ChangedSince, // left alone: no gone holder wrote what the scheme holds now
    Unreadable,   // left alone, record kept: what the scheme holds is not known
    WriteFailed,  // record kept, so that a later recovery tries again
};

const char* ValueOutcomeText(ValueOutcome outcome);

struct RecoveredValue {
    std::size_t index = 0; // of the scheme's values, one that the record holds
    DWORD now = 0;         // what the scheme held
    DWORD putBack = 0;     // the record's value
    ValueOutcome outcome = ValueOutcome::GivenBack;
};

enum class RecordOutcome {
    StillHeld,     // a live holder remains: only the gone ones were removed
    GivenBack,     // record removed
    SchemeMissing, // the scheme no longer exists: record removed without a write
    Kept,          // a value could not be read or written: record kept for a later try
};

struct RecoveredRecord {
    GUID scheme{};
    std::vector<HolderEntry> gone;
    std::vector<HolderEntry> alive;
    RecordOutcome outcome = RecordOutcome::StillHeld;
    std::vector<RecoveredValue> values;
    // False when the journal refused to remove the record or the gone holders' entries.
    bool journalUpdated = true;
};

// A record that this version cannot read, left as it is: a version that reads it gives its values
// back, its live holders at their end, or a recovery once they are gone.
struct NewerRecordLeft {
    NewerRecord record;
    std::vector<HolderEntry> gone;
    std::vector<HolderEntry> alive;
};

struct RecoveryReport {
    std::vector<RecoveredRecord> records;
    std::vector<NewerRecordLeft> newer;
    std::vector<BadEntry> removed; // values that were no records, removed
    std::vector<BadEntry> kept;    // values that were no records, which the journal kept
    // Records not looked at: the turn was over. They stay for the next turn or recovery.
    std::size_t left = 0;

    // True unless some value is still to be given back, by this version or a newer one.
    bool Complete() const;
    // Whether a record of a newer version is left whose holders are all gone: only a version
    // that reads it can give its values back.
    bool LeftForNewerVersion() const;
    // True unless the journal refused a removal or a rewrite (it can be read but not written).
    bool JournalCleared() const;
};

// Which holders count as gone. The calling process never holds while it recovers (it runs
// before its first hold and after its last), so its own entries count as gone too.
enum class OwnEntries { Gone, Alive };

// How long one recovery keeps the journal's lock at most: a starting holder waits
// kJournalLockWaitMs for it, and must not give up because of a journal of many records.
constexpr ULONGLONG kRecoveryTurnMs = 1000;

// One turn: looks at records until the next one might end the turn past kRecoveryTurnMs, and
// leaves the rest. lookedAt: schemes an earlier turn of the same recovery looked at, passed over.
// dryRun: decides and reports, but writes nothing, neither to a scheme nor to the journal; a
// record's journalUpdated then tells whether the journal would take the change. activated: a
// scheme that the caller has just written back and activated under the same lock (a release of
// this process), which the recovery activates again only when it writes to it itself.
RecoveryReport Recover(const PowerPolicyApi& api, JournalSession& journal, OwnEntries own,
                       bool dryRun = false, const std::vector<GUID>& lookedAt = {},
                       const GUID* activated = nullptr);

} // namespace ksidle
