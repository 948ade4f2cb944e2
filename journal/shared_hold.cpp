#include "shared_hold.h"

#include "deferred_leaves.h"
#include "event_reporter.h"
#include "event_text.h"
#include "hold_journal.h"
#include "holder_identity.h"
#include "pending_hold.h"
#include "idle_setting_table.h"
#include "folded_record.h"
#include "recovery.h"
#include "seams.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ksidle {
namespace {

SchemeValues ValuesOf(const SchemeRecord& record) {
    return SchemeValues{record.acSettings, record.dcSettings};
}

void SetValues(SchemeRecord& record, const SchemeValues& values) {
    record.acSettings = values.ac;
    record.dcSettings = values.dc;
}

ValueMask Bit(std::size_t i) {
    return static_cast<ValueMask>(1u << i);
}

// Sets or clears bit i of mask as it is in from.
void CopyBit(ValueMask& mask, std::size_t i, ValueMask from) {
    mask = static_cast<ValueMask>((mask & ~Bit(i)) | (from & Bit(i)));
}

// Values that holders which are gone left behind go back, as a recovery would give them back;
// anything set since stays. Only the values this hold holds (held) are taken.
void TakeBackWhatTheGoneWrote(SchemeValues& own, ValueMask& neverRead, const HoldRecord& record,
                              ValueMask held) {
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((record.held & held & Bit(i)) == 0)
            continue;
        const bool leftBehind =
            std::any_of(record.holders.begin(), record.holders.end(), [&](const HolderEntry& gone) {
                return ValueAt(gone.written, i) == ValueAt(own, i);
            });
        if (leftBehind) {
            ValueAt(own, i) = ValueAt(record.toPutBack, i);
            CopyBit(neverRead, i, record.neverRead);
        }
    }
}

// The values in which a holder's record differs from the shared one.
ValueMask Differing(const HoldRecord& mine, const HoldRecord& shared) {
    ValueMask differing = static_cast<ValueMask>((mine.neverRead ^ shared.neverRead) & kAllValues);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if (ValueAt(mine.toPutBack, i) != ValueAt(shared.toPutBack, i))
            differing = static_cast<ValueMask>(differing | Bit(i));
    return differing;
}

HoldRecord RecordOf(const SchemeRecord& held) {
    HoldRecord record;
    record.scheme = held.schemeGuid;
    record.toPutBack = ValuesOf(held);
    record.neverRead = held.unreadValues;
    record.held = HeldValues(held);
    return record;
}

// held's record as this process alone knows it: its values and this process's entry.
HoldRecord OwnRecordOf(const SchemeRecord& held, const SchemeValues& written) {
    HoldRecord record = RecordOf(held);
    record.holders.push_back(CurrentHolderEntry(written));
    return record;
}

} // namespace

SharedHold::SharedHold() : m_giveUp(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

SharedHold::~SharedHold() = default;

std::unique_ptr<JournalSession> SharedHold::Lock() {
    m_lastLock = LastLock{};
    if (!Seams().holdJournal) {
        m_lastLock.unusable = L"turned off";
        return nullptr;
    }
    try {
        // Without its mark this process would pass for a gone holder to every other one.
        if (!m_journal && !MarkThisProcessAsHolder()) {
            m_lastLock.unusable = L"this process's mark as a holder cannot be made";
            return nullptr;
        }
        if (!m_journal)
            m_journal = HoldJournal::ForThisProcess();
        if (!m_journal) {
            m_lastLock.unusable = L"its lock cannot be made";
            return nullptr;
        }
        std::unique_ptr<JournalSession> session =
            m_journal->LockKeepingKey(&m_lastLock.waited, m_giveUp.get());
        m_lastLock.busy = session == nullptr;
        return session;
    } catch (...) {
        m_lastLock.unusable = L"out of memory";
        return nullptr; // without the journal the hold goes on as if it were the only one
    }
}

void SharedHold::GiveUpLockWaits(bool giveUp) {
    if (!m_giveUp)
        return;
    if (giveUp)
        SetEvent(m_giveUp.get());
    else
        ResetEvent(m_giveUp.get());
}

void SharedHold::RecoverGone(const PowerPolicyApi& api, JournalSession* journal,
                             GiveBackOccasion occasion, const GUID* activated) {
    if (journal != nullptr)
        ReportGivenBack(api, Recover(api, *journal, OwnEntries::Gone, false, {}, activated),
                        occasion);
}

void SharedHold::ReportUnusable(const wchar_t* why, DWORD error) {
    if (!FirstInProcess(kJournalUnusable))
        return;
    try {
        const std::wstring key = L"HKEY_CURRENT_USER\\" + std::wstring(kHoldsKeyPath) + L"\\" +
                                 MachineKeyName(ThisMachine());
        const std::wstring said =
            error == ERROR_SUCCESS ? why : why + (L", " + SystemErrorText(error));
        QueueEvent(kJournalUnusable, {key, said, ThisProcessText()});
    } catch (...) {
        // Out of memory: the hold goes on all the same.
    }
}

bool SharedHold::Enter(JournalSession* journal, SchemeRecord& own, ProcessorIdleSettings& writtenAc,
                       ProcessorIdleSettings& writtenDc) {
    if (m_ownConfigured) {
        writtenAc = m_ownConfigured->ac;
        writtenDc = m_ownConfigured->dc;
        m_ownConfigured.reset();
    }
    ForgetHeldScheme();
    if (IsNullGuid(own.schemeGuid))
        return true;
    if (!m_journal || (journal == nullptr && !m_lastLock.busy)) {
        ReportUnusable(m_lastLock.unusable);
        return true;
    }
    const HolderId self = CurrentHolder();
    // Without the lock as well: the scheme's record and the other holders' own values, read
    // after the scheme, show whoever wrote what was read.
    const FoldedRecord view = ReadFoldedRecord(*m_journal, journal, own.schemeGuid, self);
    const std::optional<HoldRecord>& found = view.record;
    const std::vector<HolderEntry> alive =
        found ? OtherLiveHolders(*found, self) : std::vector<HolderEntry>{};
    // A record that this version cannot read can be neither joined nor replaced; nor can holders
    // that hold other values than this one writes be joined whole (an older version's, or one
    // configured for other opt-in settings).
    if (view.newer || (!alive.empty() && found->held != HeldValues(own)))
        return false;
    TakeBackUnfinishedLeave(own);
    HoldRecord record;
    record.scheme = own.schemeGuid;
    record.held = HeldValues(own);
    SchemeValues toPutBack = ValuesOf(own);
    ValueMask neverRead = own.unreadValues;
    if (!alive.empty()) {
        // The scheme holds what they wrote: their values to put back are the scheme's own, and
        // writing theirs keeps the holders from taking turns at it.
        toPutBack = found->toPutBack;
        neverRead = found->neverRead;
        m_ownConfigured = SchemeValues{writtenAc, writtenDc};
        writtenAc = alive.front().written.ac;
        writtenDc = alive.front().written.dc;
        TakeEditsNotSeenYet(own, SchemeValues{writtenAc, writtenDc}, toPutBack, neverRead);
        record.holders = alive;
        m_record.othersHold = true;
    } else if (found) {
        TakeBackWhatTheGoneWrote(toPutBack, neverRead, *found, HeldValues(own));
    }
    record.toPutBack = toPutBack;
    record.neverRead = neverRead;
    m_written = SchemeValues{writtenAc, writtenDc};
    record.holders.push_back(CurrentHolderEntry(m_written));
    SetValues(own, toPutBack);
    own.unreadValues = neverRead;
    if (journal != nullptr) {
        m_record.listed = journal->Write(record);
        if (!m_record.listed)
            ReportUnusable(L"its record of the hold cannot be written",
                           static_cast<DWORD>(journal->WriteError()));
        if (m_record.listed) {
            // The registry reaches the disk lazily, the user's hive and the schemes' apart: the
            // record gets there before the first write to the scheme, so that no power cut can
            // leave the scheme holding what this process writes without a record that gives its
            // values back. Once per record made, never in a cycle.
            journal->Flush();
            RemovePending(m_journal->KeyPath(), own.schemeGuid);
            RemoveFoldedGone(*m_journal, view);
        }
        return true;
    }
    // The lock is busy: what was read goes into a value of this process's own before anything
    // is written to the scheme, and into the record as soon as the lock is had.
    m_record.known = view.shared ? Differing(record, *view.shared) : kAllValues;
    m_record.pending = WriteOwn(own);
    return true;
}

bool SharedHold::WriteOwn(const SchemeRecord& held) const {
    return WritePending(m_journal->KeyPath(), m_journal->Machine(), OwnRecordOf(held, m_written),
                        m_record.known);
}

void SharedHold::ForgetHeldScheme() {
    m_record = RecordState{};
}

void SharedHold::TakeBackUnfinishedLeave(SchemeRecord& own) {
    // Left and taken again before the lock was had: the scheme still holds this process's
    // writes, and the values to put back are those it left with.
    if (const std::optional<UnfinishedLeave> leave =
            ProcessDeferredLeaves().TakeBack(own.schemeGuid)) {
        SetValues(own, leave->record.toPutBack);
        own.unreadValues = leave->record.neverRead;
    }
}

bool SharedHold::WaitedAmongHolders(JournalSession* journal, const GUID& scheme) const {
    if (!m_lastLock.waited || !m_journal || (!m_record.listed && !m_record.pending))
        return false;
    try {
        // As the journal shows them now: the last look may be older than a holder that joined.
        const HolderId self = CurrentHolder();
        const FoldedRecord view = ReadFoldedRecord(*m_journal, journal, scheme, self);
        return view.record && !OtherLiveHolders(*view.record, self).empty();
    } catch (...) {
        return true; // one more read of the scheme does no harm
    }
}

bool SharedHold::WantsLock() const {
    return m_record.pending || ProcessDeferredLeaves().Any();
}

void SharedHold::Sync(const PowerPolicyApi& api, JournalSession* journal, SchemeRecord& held) {
    if (journal == nullptr || !m_journal)
        return;
    ProcessDeferredLeaves().FinishAll(api, *journal, *m_journal);
    if (m_record.pending)
        Join(*journal, held);
}

void SharedHold::Join(JournalSession& journal, SchemeRecord& held) {
    const HolderId self = CurrentHolder();
    const FoldedRecord view = ReadFoldedRecord(*m_journal, &journal, held.schemeGuid, self);
    if (view.newer) {
        // A later version has made the record since, taking this process's own value in: the
        // value stays for that version, and the record is taken for this hold's.
        m_record.pending = false;
        m_record.listed = true;
        m_record.newer = true;
        return;
    }
    HoldRecord record = view.record ? *view.record : RecordOf(held);
    PendingHold mine;
    mine.holder = self;
    mine.known = view.shared ? m_record.known : kAllValues;
    mine.record = OwnRecordOf(held, m_written);
    Fold(record, mine);
    if (!journal.Write(record))
        return;
    RemovePending(m_journal->KeyPath(), held.schemeGuid);
    RemoveFoldedGone(*m_journal, view);
    m_record.listed = true;
    m_record.pending = false;
    m_record.known = 0;
    SetValues(held, record.toPutBack);
    held.unreadValues = record.neverRead;
    m_record.othersHold = !OtherLiveHolders(record, self).empty();
}

void SharedHold::FinishLater(const PowerPolicyApi& api) {
    if (m_journal)
        ProcessDeferredLeaves().FinishLater(api);
}

void SharedHold::TakeEditsNotSeenYet(const SchemeRecord& now, const SchemeValues& written,
                                     SchemeValues& toPutBack, ValueMask& neverRead) {
    // The holders' last cycle left their values there; their next one takes every value that
    // differs as an edit, of either power source.
    const SchemeValues nowValues = ValuesOf(now);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const DWORD value = ValueAt(nowValues, i);
        if (value == ValueAt(written, i) || (now.unreadValues & Bit(i)) != 0)
            continue;
        ValueAt(toPutBack, i) = value;
        neverRead = static_cast<ValueMask>(neverRead & ~Bit(i));
    }
}

bool SharedHold::Leave(JournalSession* journal, const SchemeRecord& held,
                       const SchemeSnapshot& current, const WriteBack& writeBack) {
    if (m_record.newer && journal == nullptr) {
        // Only a version that reads the record gives the scheme back, whole.
        ForgetHeldScheme();
        return false;
    }
    if ((m_record.listed || m_record.pending) && journal == nullptr && m_lastLock.busy) {
        // Other holders may hold the scheme: who is left shows once the lock is had.
        DeferLeave(held);
        return false;
    }
    SchemeRecord joined = held;
    if (m_record.pending && journal != nullptr)
        Join(*journal, joined);
    const bool listed = m_record.listed;
    ForgetHeldScheme();
    std::optional<HoldRecord> found;
    FoldedRecord view;
    bool othersHold = false;
    try {
        if (listed && journal != nullptr) {
            view = ReadFoldedRecord(*m_journal, journal, held.schemeGuid, CurrentHolder());
            found = view.record;
        }
        if (view.newer)
            return false;
        if (found)
            othersHold = !OtherLiveHolders(*found, CurrentHolder()).empty();
    } catch (...) {
        found.reset(); // a journal that cannot be read must not keep the values from going back
    }
    if (!found) {
        writeBack(joined);
        if (journal != nullptr)
            NoteGiveBack();
        return true;
    }
    if (othersHold) {
        // Another holder still holds the scheme and gives the values back when it ends.
        found->Remove(CurrentHolder());
        if (journal->Write(*found))
            RemoveFoldedGone(*m_journal, view);
        return false;
    }
    RemoveFoldedGone(*m_journal, view); // their entries are in found, which goes or is kept below
    // The last one: the journal's values, which hold every holder's edits. The lock is kept
    // until they are written, so no new holder can take the scheme over half restored.
    SchemeRecord back = held;
    SetValues(back, found->toPutBack);
    back.unreadValues = found->neverRead;
    const bool written = writeBack(back);
    NoteGiveBack();
    if (written) {
        journal->Remove(held.schemeGuid);
        return true;
    }
    // A scheme that is gone has nothing to give back to: one made later under its GUID is another
    // scheme, with values of its own.
    if (current.find(GuidText(held.schemeGuid)) == current.end()) {
        journal->Remove(held.schemeGuid);
        return true;
    }
    // The record stays for a later recovery, with this process's entry as one that has ended:
    // the process may live on long after its hold, and must not pass for a holder meanwhile.
    if (HolderEntry* mine = found->Find(CurrentHolder()))
        mine->id = HolderId{};
    journal->Write(*found);
    return true;
}

void SharedHold::DeferLeave(const SchemeRecord& held) {
    UnfinishedLeave leave;
    leave.record = OwnRecordOf(held, m_written);
    leave.known = m_record.known;
    // Also for a listed holder: a recovery after this process has ended finds what it knew.
    WriteOwn(held);
    ForgetHeldScheme();
    ProcessDeferredLeaves().Add(std::move(leave));
}

SharedHold::GiveBacksSeen SharedHold::SeeGiveBacks() const {
    return GiveBacksSeen{m_journal ? m_journal->GiveBacks().Read() : 0, m_ownGiveBacks};
}

void SharedHold::NoteGiveBack() {
    if (!m_journal)
        return;
    m_journal->GiveBacks().Add();
    ++m_ownGiveBacks;
}

void SharedHold::ReadAgainIfGivenBack(const PowerPolicyApi& api, const JournalSession* journal,
                                      SchemeRecord& own, GiveBacksSeen seen) const {
    // A holder alone only ever sees its own give-backs: its calls stay as they were.
    if (journal == nullptr || !m_journal ||
        m_journal->GiveBacks().Read() - seen.all == m_ownGiveBacks - seen.own)
        return;
    SchemeValues values = ValuesOf(own);
    const ValueMask held = HeldValues(own);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        DWORD value = 0;
        if ((held & Bit(i)) != 0 && ReadSchemeValue(api, own.schemeGuid, i, value)) {
            ValueAt(values, i) = value;
            own.unreadValues = static_cast<ValueMask>(own.unreadValues & ~Bit(i));
        }
    }
    SetValues(own, values);
}

void SharedHold::KeepCurrent(JournalSession* journal, SchemeRecord& held,
                             const SchemeValues& written) {
    // Without the lock this is no look: who holds is seen again when an edit is to be told apart.
    if (journal == nullptr)
        return;
    m_record.othersHeldBefore = m_record.othersHold;
    m_record.othersHold = false;
    if (!m_record.listed)
        return;
    const HolderId self = CurrentHolder();
    FoldedRecord view = ReadFoldedRecord(*m_journal, journal, held.schemeGuid, self);
    // A later version may rewrite the record this process is listed in, and back.
    m_record.newer = view.newer;
    if (m_record.newer) {
        m_record.othersHold = true; // that version's holder
        return;
    }
    std::optional<HoldRecord>& record = view.record;
    if (!record || record->Find(self) == nullptr) {
        // The entry was lost (removed by hand, or a damaged record repaired): write it again from
        // what this process knows, so that a kill from now on can still be mended.
        if (record)
            record->holders.push_back(CurrentHolderEntry(written));
        else
            record = OwnRecordOf(held, written);
        journal->Write(*record);
    }
    SetValues(held, record->toPutBack);
    held.unreadValues = record->neverRead;
    m_record.othersHold = !OtherLiveHolders(*record, self).empty();
}

bool SharedHold::OthersHoldUnlocked(const GUID& scheme) const {
    const std::optional<HoldRecord> record =
        ReadFoldedRecord(*m_journal, nullptr, scheme, CurrentHolder()).record;
    return record && !OtherLiveHolders(*record, CurrentHolder()).empty();
}

void SharedHold::TakeEdits(JournalSession* journal, SchemeRecord& held, const SchemeRecord& now,
                           const SchemeRecord& before, const SchemeValues& written) {
    const SchemeValues nowValues = ValuesOf(now);
    const SchemeValues beforeValues = ValuesOf(before);
    SchemeValues toPutBack = ValuesOf(held);
    // With the lock busy, a holder may have started since the last look and written its values:
    // the records and the holders' own values, read without the lock, show it.
    bool othersWrote = m_record.othersHold || m_record.othersHeldBefore;
    if (journal == nullptr && (m_record.listed || m_record.pending) && m_journal) {
        m_record.othersHold = OthersHoldUnlocked(held.schemeGuid);
        othersWrote = othersWrote || m_record.othersHold;
    }
    bool edited[kSchemeValueCount] = {};
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const DWORD value = ValueAt(nowValues, i);
        // With others holding, or holding at the last look and gone since, a value turning into
        // what the holders write is their rewrite.
        edited[i] =
            value != ValueAt(beforeValues, i) && !(othersWrote && value == ValueAt(written, i));
        if (edited[i]) {
            ValueAt(toPutBack, i) = value;
            CopyBit(held.unreadValues, i, now.unreadValues);
        }
    }
    SetValues(held, toPutBack);
    if ((!m_record.listed && !m_record.pending) ||
        std::none_of(std::begin(edited), std::end(edited), [](bool e) { return e; }))
        return;
    // Into the journal before the configured values are written again, so every holder knows;
    // with the lock busy, into this process's own value, for the record once the lock is had.
    if (journal == nullptr || !m_record.listed) {
        if (!m_lastLock.busy)
            return;
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            if (edited[i])
                m_record.known = static_cast<ValueMask>(m_record.known | Bit(i));
        m_record.pending = WriteOwn(held) || m_record.pending;
        return;
    }
    std::optional<HoldRecord> record = journal->Read(held.schemeGuid);
    if (!record)
        return;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if (edited[i]) {
            ValueAt(record->toPutBack, i) = ValueAt(nowValues, i);
            CopyBit(record->neverRead, i, now.unreadValues);
        }
    }
    journal->Write(*record);
    SetValues(held, record->toPutBack);
    held.unreadValues = record->neverRead;
}

bool GoneHoldersToRecover() {
    if (!Seams().holdJournal || ProcessDeferredLeaves().Any())
        return false;
    const JournalContents journal = ReadJournalUnlocked();
    const auto gone = [](const HolderId& holder) {
        return HolderLiveness(holder) == Liveness::Gone;
    };
    for (const HoldRecord& record : journal.records)
        for (const HolderEntry& holder : record.holders)
            if (gone(holder.id))
                return true;
    for (const PendingHold& pending : journal.pending)
        if (gone(pending.holder))
            return true;
    return false;
}

} // namespace ksidle
