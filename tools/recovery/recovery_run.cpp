#include "text.h"
#include "recovery_run.h"

#include "holder_identity.h"
#include "event_reporter.h"
#include "program_support.h"

namespace ksidle::tools {
namespace {

std::wstring JournalSubkey() {
    return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
}

// 0 when the key opens with these rights, else the error.
LSTATUS TryOpen(const std::wstring& subkey, REGSAM rights) {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, rights, key.put());
}

std::string Unusable(const std::string& why) {
    return "the hold journal " + JournalPath() + " cannot be read: " + why;
}

std::string ErrorText(LSTATUS status) {
    return ErrorCodeText(static_cast<DWORD>(status));
}

constexpr char kGiveRightsBack[] =
    "give the key back your rights to read and write it (regedit, Permissions) and run "
    "ksidle-hold --recover";

std::string LockKept() {
    return "another process has kept its lock for more than " +
           std::to_string(kJournalLockWaitMs / 1000) +
           " s; try again once it lets the lock go (a process keeps it at most until it ends, "
           "and the lock goes with the logon session)";
}

// Why the journal's missing key cannot be made: the nearest key of its path that is there
// refuses keys below it. Empty when it can be made.
std::string CreateRefusal(std::wstring path) {
    for (std::size_t cut; (cut = path.rfind(L'\\')) != std::wstring::npos;) {
        path.resize(cut);
        const LSTATUS status = TryOpen(path, KEY_CREATE_SUB_KEY);
        if (status == ERROR_SUCCESS)
            return {};
        if (status != ERROR_FILE_NOT_FOUND)
            return "its key cannot be created: HKEY_CURRENT_USER\\" + Utf8(path) +
                   " refuses new keys: " + ErrorText(status);
    }
    return {};
}

} // namespace

std::string JournalPath() {
    return "HKEY_CURRENT_USER\\" + Utf8(JournalSubkey());
}

OpenedJournal OpenJournal() {
    OpenedJournal journal;
    const std::wstring subkey = JournalSubkey();
    const LSTATUS readable = TryOpen(subkey, KEY_QUERY_VALUE);
    if (readable == ERROR_FILE_NOT_FOUND) {
        journal.writeRefusal = CreateRefusal(subkey);
        if (!journal.writeRefusal.empty()) {
            journal.state = JournalState::Uncreatable;
            journal.error =
                "the hold journal " + JournalPath() + " cannot be written: " + journal.writeRefusal;
        }
        return journal;
    }
    journal.state = JournalState::Unusable;
    if (readable != ERROR_SUCCESS) {
        journal.error =
            Unusable("the key cannot be opened: " + ErrorText(readable) + "; " + kGiveRightsBack);
        return journal;
    }
    // Begin says no more than that it failed; so the key's rights are tried first.
    const LSTATUS writable = TryOpen(subkey, KEY_QUERY_VALUE | KEY_SET_VALUE);
    journal.session = JournalSession::Begin(writable == ERROR_SUCCESS ? JournalAccess::ReadWrite
                                                                      : JournalAccess::ReadOnly);
    if (!journal.session) {
        journal.error = Unusable(LockKept());
        journal.lockKept = true;
        return journal;
    }
    if (writable == ERROR_SUCCESS) {
        journal.state = JournalState::Open;
        return journal;
    }
    journal.state = JournalState::ReadOnly;
    journal.writeRefusal = "the key cannot be opened for writing: " + ErrorText(writable);
    journal.error =
        "the hold journal " + JournalPath() + " cannot be written: " + journal.writeRefusal;
    return journal;
}

RecoveryReport RecoverInTurns(const PowerPolicyApi& api, OpenedJournal& journal, bool dryRun) {
    RecoveryReport all;
    std::vector<GUID> lookedAt;
    for (bool first = true; journal.session; first = false) {
        RecoveryReport turn = Recover(api, *journal.session, OwnEntries::Gone, dryRun, lookedAt);
        for (RecoveredRecord& record : turn.records) {
            lookedAt.push_back(record.scheme);
            all.records.push_back(std::move(record));
        }
        // A later turn finds again only what the first could not remove.
        if (first) {
            all.removed = std::move(turn.removed);
            all.kept = std::move(turn.kept);
            all.newer = std::move(turn.newer);
        }
        all.left = turn.left;
        if (turn.left == 0)
            break;
        journal.session.reset();
        journal = OpenJournal();
    }
    return all;
}

RecoveryRun RunRecovery(GiveBackOccasion occasion) {
    PowerPolicyLibrary library;
    RecoveryRun run;
    if (!library.Open(run.error)) {
        run.status = RecoveryStatus::LibraryCannotServe;
        return run;
    }
    return RunRecovery(library, occasion);
}

RecoveryRun RunRecovery(const PowerPolicyLibrary& library, GiveBackOccasion occasion) {
    RecoveryRun run;
    OpenedJournal journal = OpenJournal();
    if (journal.state == JournalState::Unusable) {
        run.status = RecoveryStatus::JournalUnusable;
        run.error = journal.error;
        return run;
    }
    if (journal.state == JournalState::Absent || journal.state == JournalState::Uncreatable)
        return run;
    run.report = RecoverInTurns(library.Api(), journal, false);
    // Out before the program ends, which may be as soon as this returns.
    ReportGivenBack(library.Api(), run.report, occasion);
    WaitForQueuedEvents(kEventsAtExitWaitMs);
    if (journal.state == JournalState::Unusable) {
        run.status = RecoveryStatus::JournalUnusable;
        run.error = journal.error;
        return run;
    }
    run.status = run.report.Complete() ? RecoveryStatus::Complete : RecoveryStatus::NotComplete;
    if (!run.report.JournalCleared()) {
        run.status = RecoveryStatus::JournalNotCleared;
        run.error = "could not clear the hold journal " + JournalPath() + ": " +
                    (journal.state == JournalState::ReadOnly
                         ? journal.writeRefusal
                         : std::string("the registry refused a write")) +
                    "; what it still lists is found again by the next recovery: " +
                    (journal.state == JournalState::ReadOnly
                         ? std::string(kGiveRightsBack) + " again"
                         : std::string("run ksidle-hold --recover again, and ksidle-hold --status "
                                       "shows what is left"));
    }
    return run;
}

RecoveryExitCode ExitCodeOf(RecoveryStatus status) {
    switch (status) {
    case RecoveryStatus::Complete:
        return kRecoveryComplete;
    case RecoveryStatus::NotComplete:
        return kRecoveryNotComplete;
    case RecoveryStatus::LibraryCannotServe:
        return kRecoveryLibraryCannotServe;
    case RecoveryStatus::JournalUnusable:
    case RecoveryStatus::JournalNotCleared:
        return kRecoveryJournalUnusable;
    }
    return kRecoveryNotComplete;
}

} // namespace ksidle::tools
