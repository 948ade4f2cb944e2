#include "shared_hold.h"

#include "event_reporter.h"
#include "event_text.h"
#include "hold_journal.h"
#include "holder_identity.h"
#include "pending_hold.h"
#include "idle_setting_table.h"
#include "module_path.h"
#include "module_thread.h"
#include "recovery.h"
#include "seams.h"

#include <algorithm>
#include <mutex>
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

// The process itself is not counted: it asks about holders other than itself.
bool IsOtherLiveHolder(const HolderEntry& holder, const HolderId& self) {
    return !(holder.id == self) && HolderLiveness(holder.id) == Liveness::Alive;
}

std::vector<HolderEntry> OtherLiveHolders(const HoldRecord& record, const HolderId& self) {
    std::vector<HolderEntry> alive;
    for (const HolderEntry& holder : record.holders)
        if (IsOtherLiveHolder(holder, self))
            alive.push_back(holder);
    return alive;
}

ValueMask Bit(std::size_t i) {
    return static_cast<ValueMask>(1u << i);
}

// Sets or clears bit i of mask as it is in from.
void CopyBit(ValueMask& mask, std::size_t i, ValueMask from) {
    mask = static_cast<ValueMask>((mask & ~Bit(i)) | (from & Bit(i)));
}

// Values that holders which are gone left behind go back, as a recovery would give them back;
// anything set since stays.
void TakeBackWhatTheGoneWrote(SchemeValues& own, ValueMask& neverRead, const HoldRecord& record) {
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((record.held & Bit(i)) == 0)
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
    return record;
}

// held's record as this process alone knows it: its values and this process's entry.
HoldRecord OwnRecordOf(const SchemeRecord& held, const SchemeValues& written) {
    HoldRecord record = RecordOf(held);
    record.holders.push_back(CurrentHolderEntry(written));
    return record;
}

// A scheme's record as its holders see it: the shared one with the values that holders which
// could not have the lock keep of their own folded in.
struct View {
    std::optional<HoldRecord> shared; // as stored
    std::optional<HoldRecord> record; // folded; none when there is neither
    std::vector<std::wstring> gone;   // folded values of holders that are gone
    // The scheme's record is one that this version cannot read: it is none of this version's to
    // write, and nothing is folded.
    bool newer = false;
};

View ReadView(const HoldJournal& place, JournalSession* journal, const GUID& scheme,
              const HolderId& self) {
    View view;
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

// Once the record that shows them is written.
void RemoveGone(const HoldJournal& place, const View& view) {
    for (const std::wstring& name : view.gone)
        RemovePendingValue(place.KeyPath(), name);
}

// Leaves that had to wait for the lock, of every hold of this process: any of its holds that has
// the lock finishes them, or a thread of their own once the lock is free.
struct UnfinishedLeave {
    HoldRecord record; // the values as this process knows them, with its entry
    ValueMask known = 0;
};

std::mutex g_leavesLock;
std::vector<UnfinishedLeave> g_leaves;
bool g_finisherRunning = false;

bool HasUnfinishedLeaves() {
    std::lock_guard<std::mutex> lock(g_leavesLock);
    return !g_leaves.empty();
}

std::vector<UnfinishedLeave> TakeUnfinishedLeaves() {
    std::lock_guard<std::mutex> lock(g_leavesLock);
    std::vector<UnfinishedLeave> taken;
    taken.swap(g_leaves);
    return taken;
}

void RemoveSelf(HoldRecord& record, const HolderId& self) {
    while (record.Remove(self)) {
    }
}

// Under the lock: the process leaves the scheme. True when it was the last holder: then its
// entry stays as one that has ended, for the recovery that follows to give the values back.
bool FinishLeave(JournalSession& journal, const HoldJournal& place, const UnfinishedLeave& leave) {
    const HolderId self = CurrentHolder();
    const View view = ReadView(place, &journal, leave.record.scheme, self);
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
        RemoveGone(place, view);
    }
    return last;
}

// Under the lock: every leave that waited for it.
void FinishLeaves(const PowerPolicyApi& api, JournalSession& journal, const HoldJournal& place) {
    bool giveBack = false;
    for (const UnfinishedLeave& leave : TakeUnfinishedLeaves())
        giveBack = FinishLeave(journal, place, leave) || giveBack;
    // Only values that the scheme still holds as written go back: whatever was set since stays.
    if (giveBack)
        ReportGivenBack(api, Recover(api, journal, OwnEntries::Alive),
                        GiveBackOccasion::CaptureEnd);
}

struct Finisher {
    std::unique_ptr<HoldJournal> journal;
    PowerPolicyApi api;
    UniqueModule library; // a reference of its own to the power-policy library
};

DWORD WINAPI FinisherProc(LPVOID parameter) {
    std::unique_ptr<Finisher> finisher(static_cast<Finisher*>(parameter));
    for (;;) {
        if (const auto journal = finisher->journal->Lock())
            FinishLeaves(finisher->api, *journal, *finisher->journal);
        std::lock_guard<std::mutex> lock(g_leavesLock);
        if (g_leaves.empty()) {
            g_finisherRunning = false;
            break;
        }
    }
    finisher.reset();
    ModuleThread::End(&FinisherProc);
}

} // namespace

SharedHold::SharedHold() : m_giveUp(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

SharedHold::~SharedHold() = default;

std::unique_ptr<JournalSession> SharedHold::Lock() {
    m_busy = false;
    m_waited = false;
    m_unusable = L"";
    if (!Seams().holdJournal) {
        m_unusable = L"turned off";
        return nullptr;
    }
    try {
        // Without its mark this process would pass for a gone holder to every other one.
        if (!m_journal && !MarkThisProcessAsHolder()) {
            m_unusable = L"this process's mark as a holder cannot be made";
            return nullptr;
        }
        if (!m_journal)
            m_journal = HoldJournal::ForThisProcess();
        if (!m_journal) {
            m_unusable = L"its lock cannot be made";
            return nullptr;
        }
        std::unique_ptr<JournalSession> session =
            m_journal->LockKeepingKey(&m_waited, m_giveUp.get());
        m_busy = session == nullptr;
        return session;
    } catch (...) {
        m_unusable = L"out of memory";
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
    if (!m_journal || (journal == nullptr && !m_busy)) {
        ReportUnusable(m_unusable);
        return true;
    }
    const HolderId self = CurrentHolder();
    // Without the lock as well: the scheme's record and the other holders' own values, read
    // after the scheme, show whoever wrote what was read.
    const View view = ReadView(*m_journal, journal, own.schemeGuid, self);
    const std::optional<HoldRecord>& found = view.record;
    const std::vector<HolderEntry> alive =
        found ? OtherLiveHolders(*found, self) : std::vector<HolderEntry>{};
    // A record that this version cannot read can be neither joined nor replaced; nor can holders
    // that hold less than this one writes be joined whole.
    if (view.newer || (!alive.empty() && (found->held & kAllValues) != kAllValues))
        return false;
    TakeBackUnfinishedLeave(own);
    HoldRecord record;
    record.scheme = own.schemeGuid;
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
        m_othersHold = true;
    } else if (found) {
        TakeBackWhatTheGoneWrote(toPutBack, neverRead, *found);
    }
    record.toPutBack = toPutBack;
    record.neverRead = neverRead;
    m_written = SchemeValues{writtenAc, writtenDc};
    record.holders.push_back(CurrentHolderEntry(m_written));
    SetValues(own, toPutBack);
    own.unreadValues = neverRead;
    if (journal != nullptr) {
        m_listed = journal->Write(record);
        if (!m_listed)
            ReportUnusable(L"its record of the hold cannot be written",
                           static_cast<DWORD>(journal->WriteError()));
        if (m_listed) {
            // The registry reaches the disk lazily, the user's hive and the schemes' apart: the
            // record gets there before the first write to the scheme, so that no power cut can
            // leave the scheme holding what this process writes without a record that gives its
            // values back. Once per record made, never in a cycle.
            journal->Flush();
            RemovePending(m_journal->KeyPath(), own.schemeGuid);
            RemoveGone(*m_journal, view);
        }
        return true;
    }
    // The lock is busy: what was read goes into a value of this process's own before anything
    // is written to the scheme, and into the record as soon as the lock is had.
    m_known = view.shared ? Differing(record, *view.shared) : kAllValues;
    m_pending = WriteOwn(own);
    return true;
}

bool SharedHold::WriteOwn(const SchemeRecord& held) const {
    return WritePending(m_journal->KeyPath(), m_journal->Machine(), OwnRecordOf(held, m_written),
                        m_known);
}

void SharedHold::ForgetHeldScheme() {
    m_listed = false;
    m_newer = false;
    m_pending = false;
    m_known = 0;
    m_othersHold = false;
    m_othersHeldBefore = false;
}

void SharedHold::TakeBackUnfinishedLeave(SchemeRecord& own) {
    // Left and taken again before the lock was had: the scheme still holds this process's
    // writes, and the values to put back are those it left with.
    std::lock_guard<std::mutex> lock(g_leavesLock);
    for (auto leave = g_leaves.begin(); leave != g_leaves.end(); ++leave) {
        if (!GuidsEqual(leave->record.scheme, own.schemeGuid))
            continue;
        SetValues(own, leave->record.toPutBack);
        own.unreadValues = leave->record.neverRead;
        g_leaves.erase(leave);
        return;
    }
}

bool SharedHold::WaitedAmongHolders(JournalSession* journal, const GUID& scheme) const {
    if (!m_waited || !m_journal || (!m_listed && !m_pending))
        return false;
    try {
        // As the journal shows them now: the last look may be older than a holder that joined.
        const HolderId self = CurrentHolder();
        const View view = ReadView(*m_journal, journal, scheme, self);
        return view.record && !OtherLiveHolders(*view.record, self).empty();
    } catch (...) {
        return true; // one more read of the scheme does no harm
    }
}

bool SharedHold::WantsLock() const {
    return m_pending || HasUnfinishedLeaves();
}

void SharedHold::Sync(const PowerPolicyApi& api, JournalSession* journal, SchemeRecord& held) {
    if (journal == nullptr || !m_journal)
        return;
    FinishLeaves(api, *journal, *m_journal);
    if (m_pending)
        Join(*journal, held);
}

void SharedHold::Join(JournalSession& journal, SchemeRecord& held) {
    const HolderId self = CurrentHolder();
    const View view = ReadView(*m_journal, &journal, held.schemeGuid, self);
    if (view.newer) {
        // A later version has made the record since, taking this process's own value in: the
        // value stays for that version, and the record is taken for this hold's.
        m_pending = false;
        m_listed = true;
        m_newer = true;
        return;
    }
    HoldRecord record = view.record ? *view.record : RecordOf(held);
    PendingHold mine;
    mine.holder = self;
    mine.known = view.shared ? m_known : kAllValues;
    mine.record = OwnRecordOf(held, m_written);
    Fold(record, mine);
    if (!journal.Write(record))
        return;
    RemovePending(m_journal->KeyPath(), held.schemeGuid);
    RemoveGone(*m_journal, view);
    m_listed = true;
    m_pending = false;
    m_known = 0;
    SetValues(held, record.toPutBack);
    held.unreadValues = record.neverRead;
    m_othersHold = !OtherLiveHolders(record, self).empty();
}

void SharedHold::FinishLater(const PowerPolicyApi& api) {
    std::lock_guard<std::mutex> lock(g_leavesLock);
    if (g_leaves.empty() || g_finisherRunning || !m_journal)
        return;
    auto finisher = std::make_unique<Finisher>();
    finisher->journal = HoldJournal::Open();
    finisher->api = api;
    finisher->library.reset(ReferenceModuleAt(reinterpret_cast<const void*>(api.PowerEnumerate)));
    // Otherwise the leaves stay for this process's next hold; a recovery mends them once it has
    // ended.
    if (finisher->journal && finisher->library &&
        ModuleThread::Start(&FinisherProc, finisher.get())) {
        finisher.release();
        g_finisherRunning = true;
    }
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
    if (m_newer && journal == nullptr) {
        // Only a version that reads the record gives the scheme back, whole.
        ForgetHeldScheme();
        return false;
    }
    if ((m_listed || m_pending) && journal == nullptr && m_busy) {
        // Other holders may hold the scheme: who is left shows once the lock is had.
        DeferLeave(held);
        return false;
    }
    SchemeRecord joined = held;
    if (m_pending && journal != nullptr)
        Join(*journal, joined);
    const bool listed = m_listed;
    ForgetHeldScheme();
    std::optional<HoldRecord> found;
    View view;
    bool othersHold = false;
    try {
        if (listed && journal != nullptr) {
            view = ReadView(*m_journal, journal, held.schemeGuid, CurrentHolder());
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
            RemoveGone(*m_journal, view);
        return false;
    }
    RemoveGone(*m_journal, view); // their entries are in found, which goes or is kept below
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
    leave.known = m_known;
    // Also for a listed holder: a recovery after this process has ended finds what it knew.
    WriteOwn(held);
    ForgetHeldScheme();
    std::lock_guard<std::mutex> lock(g_leavesLock);
    g_leaves.push_back(std::move(leave));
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
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        DWORD value = 0;
        if (ReadSchemeValue(api, own.schemeGuid, i, value)) {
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
    m_othersHeldBefore = m_othersHold;
    m_othersHold = false;
    if (!m_listed)
        return;
    const HolderId self = CurrentHolder();
    View view = ReadView(*m_journal, journal, held.schemeGuid, self);
    // A later version may rewrite the record this process is listed in, and back.
    m_newer = view.newer;
    if (m_newer) {
        m_othersHold = true; // that version's holder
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
    m_othersHold = !OtherLiveHolders(*record, self).empty();
}

bool SharedHold::OthersHoldUnlocked(const GUID& scheme) const {
    const std::optional<HoldRecord> record =
        ReadView(*m_journal, nullptr, scheme, CurrentHolder()).record;
    return record && !OtherLiveHolders(*record, CurrentHolder()).empty();
}

void SharedHold::TakeEdits(JournalSession* journal, SchemeRecord& held, const SchemeRecord& now,
                           const SchemeRecord& before, const SchemeValues& written) {
    const SchemeValues nowValues = ValuesOf(now);
    const SchemeValues beforeValues = ValuesOf(before);
    SchemeValues toPutBack = ValuesOf(held);
    // With the lock busy, a holder may have started since the last look and written its values:
    // the records and the holders' own values, read without the lock, show it.
    bool othersWrote = m_othersHold || m_othersHeldBefore;
    if (journal == nullptr && (m_listed || m_pending) && m_journal) {
        m_othersHold = OthersHoldUnlocked(held.schemeGuid);
        othersWrote = othersWrote || m_othersHold;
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
    if ((!m_listed && !m_pending) ||
        std::none_of(std::begin(edited), std::end(edited), [](bool e) { return e; }))
        return;
    // Into the journal before the configured values are written again, so every holder knows;
    // with the lock busy, into this process's own value, for the record once the lock is had.
    if (journal == nullptr || !m_listed) {
        if (!m_busy)
            return;
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            if (edited[i])
                m_known = static_cast<ValueMask>(m_known | Bit(i));
        m_pending = WriteOwn(held) || m_pending;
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
    if (!Seams().holdJournal || HasUnfinishedLeaves())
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
