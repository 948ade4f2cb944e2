#pragma once

#include "hold_journal.h"
#include "power_policy_api.h"
#include "power_policy_library.h"
#include "recovery.h"
#include "recovery_events.h"

#include <windows.h>

#include <memory>
#include <string>

// What ksidle-hold --status and --recover and the logon program ksidle-recover share: the user's
// journal opened without creating it, and one run of the recovery.
namespace ksidle::tools {

// "HKEY_CURRENT_USER\Software\Ambrel\IDLE_Monitor\Holds\{...}": this machine's journal.
std::string JournalPath();

enum class JournalState {
    Absent,   // no holder has ever written one here: nothing to show or recover
    Open,     // the session holds the journal's lock
    ReadOnly, // as Open, but the user may not write the journal; `error` says why
    Unusable, // it exists but cannot be read; `error` says why
    // Not there, and the user may not create it: holders cannot record their holds; `error`
    // says why.
    Uncreatable,
};

struct OpenedJournal {
    JournalState state = JournalState::Absent;
    std::unique_ptr<JournalSession> session; // when Open or ReadOnly
    std::string error;                       // when ReadOnly or Unusable
    bool lockKept = false;                   // Unusable only because another process keeps its lock
    std::string writeRefusal; // when ReadOnly or Uncreatable: why it cannot be written
};

// Opens this machine's journal under its lock, for reading only when the user may not write it.
// A journal that is not there is not created.
OpenedJournal OpenJournal();

// Turns of a recovery, by a program that holds nothing, until every record was looked at. The
// lock is given up between turns, so that a holder that starts meanwhile need not wait for the
// whole journal; the journal is opened again for the next turn. A journal that cannot be had for
// a later turn is left there, in `journal`'s state, with what is left in the report.
RecoveryReport RecoverInTurns(const PowerPolicyApi& api, OpenedJournal& journal, bool dryRun);

enum class RecoveryStatus {
    Complete,           // nothing is left to give back
    NotComplete,        // some value could not be read or written: its record stays
    LibraryCannotServe, // the power-policy library is missing or lacks an entry point
    JournalUnusable,    // the journal exists but cannot be read
    // Given back as far as it could be, but the journal refused to be cleared: what it still
    // lists is found again by the next recovery.
    JournalNotCleared,
};

struct RecoveryRun {
    RecoveryStatus status = RecoveryStatus::Complete;
    // Why, when the library cannot serve or the journal is unusable or was not cleared.
    std::string error;
    RecoveryReport report;
};

// Gives back what holders that are gone still hold, through `library`, which serves the module.
// The calling program holds nothing itself. The Event Log hears of each holder's values given
// back before this returns.
RecoveryRun RunRecovery(const PowerPolicyLibrary& library, GiveBackOccasion occasion);
// The same with the library opened first (occasion: the logon program's run unless told
// otherwise); LibraryCannotServe when it cannot be opened.
RecoveryRun RunRecovery(GiveBackOccasion occasion = GiveBackOccasion::Logon);

// The exit codes of a recovery, the same for every program that runs one.
enum RecoveryExitCode : int {
    kRecoveryComplete = 0,
    kRecoveryNotComplete = 1,
    kRecoveryLibraryCannotServe = 5,
    kRecoveryJournalUnusable = 7,
};

RecoveryExitCode ExitCodeOf(RecoveryStatus status);

} // namespace ksidle::tools
