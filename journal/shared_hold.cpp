#include "shared_hold.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "recovery.h"
#include "seams.h"

#include <algorithm>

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

} // namespace

SharedHold::SharedHold() = default;

SharedHold::~SharedHold() = default;

std::unique_ptr<JournalSession> SharedHold::Lock() {
    if (!Seams().holdJournal)
        return nullptr;
    try {
        // Without its mark this process would pass for a gone holder to every other one.
        if (!m_journal && MarkThisProcessAsHolder())
            m_journal = HoldJournal::ForThisProcess();
        return m_journal ? m_journal->Lock(&m_key) : nullptr;
    } catch (...) {
        return nullptr; // without the journal the hold goes on as if it were the only one
    }
}

void SharedHold::RecoverGone(const PowerPolicyApi& api, JournalSession* journal) {
    if (journal != nullptr)
        Recover(api, *journal, OwnEntries::Gone);
}

void SharedHold::Enter(JournalSession* journal, SchemeRecord& own, ProcessorIdleSettings& writtenAc,
                       ProcessorIdleSettings& writtenDc, const SYSTEM_POWER_STATUS& power) {
    if (m_ownConfigured) {
        writtenAc = m_ownConfigured->ac;
        writtenDc = m_ownConfigured->dc;
        m_ownConfigured.reset();
    }
    m_listed = false;
    m_othersHold = false;
    if (journal == nullptr || IsNullGuid(own.schemeGuid))
        return;
    const HolderId self = CurrentHolder();
    const std::optional<HoldRecord> found = journal->Read(own.schemeGuid);
    HoldRecord record;
    record.scheme = own.schemeGuid;
    SchemeValues toPutBack = ValuesOf(own);
    ValueMask neverRead = own.unreadValues;
    const std::vector<HolderEntry> alive =
        found ? OtherLiveHolders(*found, self) : std::vector<HolderEntry>{};
    if (!alive.empty()) {
        // The scheme holds what they wrote: their values to put back are the scheme's own, and
        // writing theirs keeps the holders from taking turns at it.
        toPutBack = found->toPutBack;
        neverRead = found->neverRead;
        m_ownConfigured = SchemeValues{writtenAc, writtenDc};
        writtenAc = alive.front().written.ac;
        writtenDc = alive.front().written.dc;
        TakeEditsNotSeenYet(own, SchemeValues{writtenAc, writtenDc}, power, toPutBack, neverRead);
        record.holders = alive;
        m_othersHold = true;
    } else if (found) {
        TakeBackWhatTheGoneWrote(toPutBack, neverRead, *found);
    }
    record.toPutBack = toPutBack;
    record.neverRead = neverRead;
    record.holders.push_back(CurrentHolderEntry(SchemeValues{writtenAc, writtenDc}));
    SetValues(own, toPutBack);
    own.unreadValues = neverRead;
    m_listed = journal->Write(record);
    // The registry reaches the disk lazily, the user's hive and the schemes' apart: the record
    // gets there before the first write to the scheme, so that no power cut can leave the
    // scheme holding what this process writes without a record that gives its values back.
    // Once per record made, never in a cycle.
    if (m_listed)
        journal->Flush();
}

void SharedHold::TakeEditsNotSeenYet(const SchemeRecord& now, const SchemeValues& written,
                                     const SYSTEM_POWER_STATUS& power, SchemeValues& toPutBack,
                                     ValueMask& neverRead) {
    // The holders' last cycle left their values there; a cycle that finds the current power
    // source's values otherwise takes every value that differs as an edit.
    if (HoldsValuesOfPowerSource(now, written.ac, written.dc, power))
        return;
    const SchemeValues nowValues = ValuesOf(now);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const DWORD value = ValueAt(nowValues, i);
        if (value == ValueAt(written, i) || (now.unreadValues & Bit(i)) != 0)
            continue;
        ValueAt(toPutBack, i) = value;
        neverRead = static_cast<ValueMask>(neverRead & ~Bit(i));
    }
}

void SharedHold::Leave(JournalSession* journal, const SchemeRecord& held,
                       const SchemeSnapshot& current, const WriteBack& writeBack) {
    const bool listed = m_listed;
    m_listed = false;
    m_othersHold = false;
    std::optional<HoldRecord> found;
    bool othersHold = false;
    try {
        if (listed && journal != nullptr)
            found = journal->Read(held.schemeGuid);
        if (found)
            othersHold = !OtherLiveHolders(*found, CurrentHolder()).empty();
    } catch (...) {
        found.reset(); // a journal that cannot be read must not keep the values from going back
    }
    if (!found) {
        writeBack(held);
        if (journal != nullptr)
            NoteGiveBack();
        return;
    }
    if (othersHold) {
        // Another holder still holds the scheme and gives the values back when it ends.
        found->Remove(CurrentHolder());
        journal->Write(*found);
        return;
    }
    // The last one: the journal's values, which hold every holder's edits. The lock is kept
    // until they are written, so no new holder can take the scheme over half restored.
    SchemeRecord back = held;
    SetValues(back, found->toPutBack);
    back.unreadValues = found->neverRead;
    const bool written = writeBack(back);
    NoteGiveBack();
    if (written) {
        journal->Remove(held.schemeGuid);
        return;
    }
    // A scheme that is gone has nothing to give back to: one made later under its GUID is another
    // scheme, with values of its own.
    if (current.find(GuidText(held.schemeGuid)) == current.end()) {
        journal->Remove(held.schemeGuid);
        return;
    }
    // The record stays for a later recovery, with this process's entry as one that has ended:
    // the process may live on long after its hold, and must not pass for a holder meanwhile.
    if (HolderEntry* mine = found->Find(CurrentHolder()))
        mine->id = HolderId{};
    journal->Write(*found);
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
            own.unreadValues = static_cast<ValueMask>(own.unreadValues & ~(1u << i));
        }
    }
    SetValues(own, values);
}

void SharedHold::KeepCurrent(JournalSession* journal, SchemeRecord& held,
                             const SchemeValues& written) {
    m_othersHold = false;
    if (!m_listed || journal == nullptr)
        return;
    const HolderId self = CurrentHolder();
    std::optional<HoldRecord> record = journal->Read(held.schemeGuid);
    if (!record || record->Find(self) == nullptr) {
        // The entry was lost (removed by hand, or a damaged record repaired): write it again from
        // what this process knows, so that a kill from now on can still be mended.
        if (!record) {
            record = HoldRecord{};
            record->scheme = held.schemeGuid;
            record->toPutBack = ValuesOf(held);
            record->neverRead = held.unreadValues;
        }
        record->holders.push_back(CurrentHolderEntry(written));
        journal->Write(*record);
    }
    SetValues(held, record->toPutBack);
    held.unreadValues = record->neverRead;
    m_othersHold = !OtherLiveHolders(*record, self).empty();
}

void SharedHold::TakeEdits(JournalSession* journal, SchemeRecord& held, const SchemeRecord& now,
                           const SchemeRecord& before, const SchemeValues& written) {
    const SchemeValues nowValues = ValuesOf(now);
    const SchemeValues beforeValues = ValuesOf(before);
    SchemeValues toPutBack = ValuesOf(held);
    bool edited[kSchemeValueCount] = {};
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const DWORD value = ValueAt(nowValues, i);
        // With others holding, a value turning into what the holders write is their rewrite.
        edited[i] =
            value != ValueAt(beforeValues, i) && !(m_othersHold && value == ValueAt(written, i));
        if (edited[i]) {
            ValueAt(toPutBack, i) = value;
            CopyBit(held.unreadValues, i, now.unreadValues);
        }
    }
    SetValues(held, toPutBack);
    if (!m_listed || std::none_of(std::begin(edited), std::end(edited), [](bool e) { return e; }))
        return;
    // Into the journal before the configured values are written again, so every holder knows.
    if (journal == nullptr)
        return;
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

} // namespace ksidle
