#pragma once

#include "idle_settings.h"
#include "power_policy_api.h"
#include "recovery_events.h"
#include "scheme_values.h"
#include "unique_resource.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>

namespace ksidle {

class HoldJournal;
class JournalSession;

// What one process holds, shared through the journal with the user's other holders, so that
// whichever ends last gives the values back and one that is killed can be mended later.
//
// Each step takes the journal locked (Lock), or null. Null with the lock busy: the step keeps
// what the record should show in a value of this process's own, which needs no lock, and the
// record is brought up to it as soon as the lock is had (Sync, at every cycle); a leave waits
// for it, since other holders may be left. Null when the journal cannot be used at all: then it
// holds as if this were the only holder. A start takes the lock before it reads the schemes, so
// no other holder can give a scheme back between this one's read and its record; a cycle takes
// it once it has seen a change. The steps never write a scheme's values: the holder does that,
// in its own order. They bring the holder's records up to date: the scheme it holds with its
// values to put back, and the values it writes.
class SharedHold {
public:
    SharedHold();
    ~SharedHold();
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

    // The journal, opened at the first call, locked; null when it cannot be used or the lock is
    // busy.
    std::unique_ptr<JournalSession> Lock();
    // From any thread: while giveUp is true, a Lock that finds the lock busy, waiting already or
    // to come, returns at once as if it had waited in vain. A stop uses it so that the host
    // waits for no one's wait but its own.
    void GiveUpLockWaits(bool giveUp);

    // Whether the last Lock had to wait while other live holders share the held scheme: what a
    // cycle read before the wait may then miss an edit made during it. journal: as Lock gave it.
    bool WaitedAmongHolders(JournalSession* journal, const GUID& scheme) const;

    // Whether a cycle must take the lock although nothing changed: the record does not show yet
    // all that this process holds, or a leave of it waits.
    bool WantsLock() const;
    // Under the lock: finishes the leaves that waited for it and brings the record up to what
    // this process holds of held's scheme.
    void Sync(const PowerPolicyApi& api, JournalSession* journal, SchemeRecord& held);
    // After a leave that could not have the lock: finishes it on a thread of its own as soon as
    // the lock is free (the holder then gives back if it was the last one). A process that ends
    // first leaves the entry of a gone holder, which the next start or recovery mends.
    void FinishLater(const PowerPolicyApi& api);

    // Holders that are gone get their values back; the Event Log hears of it (occasion: when).
    // activated: the scheme that the caller has just written back and activated under this
    // lock, which is activated no second time unless the recovery writes to it.
    void RecoverGone(const PowerPolicyApi& api, JournalSession* journal, GiveBackOccasion occasion,
                     const GUID* activated = nullptr);

    // Before anything is written to own's scheme: records it, or joins the holders already there
    // and takes their values to put back (into own) and the values they write (into writtenAc
    // and writtenDc, the holder's configured values, which the next Enter gives back). False when
    // the scheme is not to be taken over: its record is one that this version cannot read (a
    // later version's), which it could neither join nor give back whole. Then nothing is to be
    // written into the scheme while the record is there.
    bool Enter(JournalSession* journal, SchemeRecord& own, ProcessorIdleSettings& writtenAc,
               ProcessorIdleSettings& writtenDc);

    // While the held scheme stays active: its values to put back, brought up to date with what
    // the other holders took over since.
    void KeepCurrent(JournalSession* journal, SchemeRecord& held, const SchemeValues& written);

    // Takes the fields edited between before and now as held's values to put back, and into the
    // journal; a value that the other holders write is no edit.
    void TakeEdits(JournalSession* journal, SchemeRecord& held, const SchemeRecord& now,
                   const SchemeRecord& before, const SchemeValues& written);

    // Writes a scheme's values back as the holder does; true when every value was written.
    using WriteBack = std::function<bool(const SchemeRecord& values)>;

    // Ends the hold of held's scheme: only the last holder writes its values back, through
    // writeBack. current: every scheme as last read. Without the lock the leave waits for it
    // (Sync, FinishLater) and nothing is written now. True when writeBack was called.
    bool Leave(JournalSession* journal, const SchemeRecord& held, const SchemeSnapshot& current,
               const WriteBack& writeBack);

    // Give-backs by the user's holders and recoveries, all of them and this process's own, as a
    // cycle sees them before it reads the schemes.
    struct GiveBacksSeen {
        ULONG all = 0;
        ULONG own = 0;
    };
    GiveBacksSeen SeeGiveBacks() const;

    // At a switch, under the journal's lock: a cycle reads the schemes without it, so another
    // holder may have given the scheme switched to back since, with that holder's writes in what
    // was read. Then the scheme is read once more.
    void ReadAgainIfGivenBack(const PowerPolicyApi& api, const JournalSession* journal,
                              SchemeRecord& own, GiveBacksSeen seen) const;

private:
    // Whether other live holders hold scheme, as the journal shows it read without the lock.
    bool OthersHoldUnlocked(const GUID& scheme) const;
    // Joining: an outside edit that the holders' next cycle would take over, taken over now, as
    // that cycle would, so that the writes that follow do not wipe it out.
    static void TakeEditsNotSeenYet(const SchemeRecord& now, const SchemeValues& written,
                                    SchemeValues& toPutBack, ValueMask& neverRead);
    // After values were written back under the journal's lock.
    void NoteGiveBack();
    // This process's own value for held's scheme; false when it cannot be written.
    bool WriteOwn(const SchemeRecord& held) const;
    void TakeBackUnfinishedLeave(SchemeRecord& own);
    // What was known of the scheme held, once it is no longer held or another is taken over.
    void ForgetHeldScheme();
    void Join(JournalSession& journal, SchemeRecord& held);
    void DeferLeave(const SchemeRecord& held);
    // A hold that goes on without the journal: a crash during it would not be mended. error: the
    // system's, when there is one to tell.
    static void ReportUnusable(const wchar_t* why, DWORD error = ERROR_SUCCESS);

    // What this process knows of its place in the held scheme's record; all of it is forgotten at
    // once, when the scheme is no longer held or another one is taken over.
    struct RecordState {
        bool listed = false; // the journal lists this process as a holder of the held scheme
        // The record turned into one that this version cannot read (a later version joined and
        // rewrote it): it is left to that version, and the leave writes nothing.
        bool newer = false;
        bool othersHold = false; // other live holders share that scheme, as of the last look
        // As of the look before: one that has left since may have written its values on its way.
        bool othersHeldBefore = false;
        // This process's own value holds what the record lacks: `known` of the values to put
        // back, and its entry while it is not listed.
        bool pending = false;
        ValueMask known = 0;
    };
    // How the last Lock went; each Lock starts it afresh.
    struct LastLock {
        bool busy = false;             // it found the lock busy, not the journal unusable
        const wchar_t* unusable = L""; // why it found the journal unusable
        bool waited = false;           // it had to wait, whether it then had the lock or not
    };

    std::shared_ptr<HoldJournal> m_journal; // this process's, from the first Lock
    RecordState m_record;
    LastLock m_lastLock;
    SchemeValues m_written; // what this process writes into the held scheme
    // This process's own configured values while it writes those of the holders it joined.
    std::optional<SchemeValues> m_ownConfigured;
    ULONG m_ownGiveBacks = 0; // this process's share of the give-back count
    UniqueHandle m_giveUp;    // manual-reset, set while Lock gives up at once; none: it never does
};

// For the end of a process's last plug-in that leaves no hold to end (when it holds only while
// one runs): whether the journal, read without the lock, shows a holder that is gone, so that a
// recovery has something to give back. A leave of this process's own that waits for the lock
// counts as none: it finishes by itself, and gives back then if it was the last holder.
bool GoneHoldersToRecover();

} // namespace ksidle
