#pragma once

#include "idle_settings.h"
#include "power_policy_api.h"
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
// Each step takes the journal locked (Lock), or null when it cannot be used: then it holds as if
// this were the only holder. A start takes the lock before it reads the schemes, so no other
// holder can give a scheme back between this one's read and its record; a cycle takes it once it
// has seen a change. The steps never write a scheme's values: the holder does that, in its own
// order. They bring the holder's records up to date: the scheme it holds with its values to put
// back, and the values it writes.
class SharedHold {
public:
    SharedHold();
    ~SharedHold();
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

    // The journal, opened at the first call, locked; null when it cannot be used.
    std::unique_ptr<JournalSession> Lock();

    // Holders that are gone get their values back.
    void RecoverGone(const PowerPolicyApi& api, JournalSession* journal);

    // Before anything is written to own's scheme: records it, or joins the holders already there
    // and takes their values to put back (into own) and the values they write (into writtenAc
    // and writtenDc, the holder's configured values, which the next Enter gives back). power
    // tells which power source's values a cycle of theirs would compare.
    void Enter(JournalSession* journal, SchemeRecord& own, ProcessorIdleSettings& writtenAc,
               ProcessorIdleSettings& writtenDc, const SYSTEM_POWER_STATUS& power);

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
    // writeBack. current: every scheme as last read.
    void Leave(JournalSession* journal, const SchemeRecord& held, const SchemeSnapshot& current,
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
    // Joining: an outside edit that the holders' next cycle would take over, taken over now, as
    // that cycle would, so that the writes that follow do not wipe it out.
    static void TakeEditsNotSeenYet(const SchemeRecord& now, const SchemeValues& written,
                                    const SYSTEM_POWER_STATUS& power, SchemeValues& toPutBack,
                                    ValueMask& neverRead);
    // After values were written back under the journal's lock.
    void NoteGiveBack();

    std::shared_ptr<HoldJournal> m_journal; // this process's, from the first Lock
    // The journal's key, kept open from one session to the next while this process holds.
    UniqueRegKey m_key;
    bool m_listed = false;     // the journal lists this process as a holder of the held scheme
    bool m_othersHold = false; // other live holders share that scheme, as of the last look
    // This process's own configured values while it writes those of the holders it joined.
    std::optional<SchemeValues> m_ownConfigured;
    ULONG m_ownGiveBacks = 0; // this process's share of the give-back count
};

} // namespace ksidle
