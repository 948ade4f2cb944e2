#include "pwr_manager_tool.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "recovery.h"
#include "seams.h"

#include <algorithm>

namespace {

using ksidle::HolderEntry;
using ksidle::HolderId;
using ksidle::HoldRecord;
using ksidle::JournalSession;
using ksidle::kSchemeValueCount;
using ksidle::SchemeValues;
using ksidle::ValueAt;

SchemeValues ValuesOf(const SchemeRecord& record) {
    return SchemeValues{record.acSettings, record.dcSettings};
}

void SetValues(SchemeRecord& record, const SchemeValues& values) {
    record.acSettings = values.ac;
    record.dcSettings = values.dc;
}

// The process itself is not counted: it asks about holders other than itself.
bool IsOtherLiveHolder(const HolderEntry& holder, const HolderId& self) {
    return !(holder.id == self) && ksidle::HolderLiveness(holder.id) == ksidle::Liveness::Alive;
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

std::unique_ptr<JournalSession> PwrManagerTool::LockJournal() {
    if (!ksidle::Seams().holdJournal)
        return nullptr;
    try {
        if (!m_journal)
            m_journal = ksidle::HoldJournal::Open();
        return m_journal ? m_journal->Lock() : nullptr;
    } catch (...) {
        return nullptr; // without the journal the hold goes on as if it were the only one
    }
}

void PwrManagerTool::RecoverGoneHolders(JournalSession* journal) {
    if (journal != nullptr)
        ksidle::Recover(m_api, *journal, ksidle::OwnEntries::Gone);
}

void PwrManagerTool::EnterHold(JournalSession* journal, SchemeRecord& own) {
    if (m_ownConfigured) {
        m_configuredAc = m_ownConfigured->ac;
        m_configuredDc = m_ownConfigured->dc;
        m_ownConfigured.reset();
    }
    m_journalHold = false;
    m_othersHold = false;
    if (journal == nullptr || IsNullGuid(own.schemeGuid))
        return;
    const HolderId self = ksidle::CurrentHolder();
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
        m_ownConfigured = SchemeValues{m_configuredAc, m_configuredDc};
        m_configuredAc = alive.front().written.ac;
        m_configuredDc = alive.front().written.dc;
        TakeEditsNotSeenYet(own, toPutBack, neverRead);
        record.holders = alive;
        m_othersHold = true;
    } else if (found) {
        TakeBackWhatTheGoneWrote(toPutBack, neverRead, *found);
    }
    record.toPutBack = toPutBack;
    record.neverRead = neverRead;
    record.holders.push_back(
        ksidle::CurrentHolderEntry(SchemeValues{m_configuredAc, m_configuredDc}));
    SetValues(own, toPutBack);
    own.unreadValues = neverRead;
    m_journalHold = journal->Write(record);
}

void PwrManagerTool::TakeEditsNotSeenYet(const SchemeRecord& now, SchemeValues& toPutBack,
                                         ValueMask& neverRead) const {
    // The holders' last cycle left their values there; a cycle that finds the current power
    // source's values otherwise takes every value that differs as an edit.
    if (HoldsConfiguredValues(now))
        return;
    const SchemeValues nowValues = ValuesOf(now);
    const SchemeValues written{m_configuredAc, m_configuredDc};
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const DWORD value = ValueAt(nowValues, i);
        if (value == ValueAt(written, i) || (now.unreadValues & Bit(i)) != 0)
            continue;
        ValueAt(toPutBack, i) = value;
        neverRead = static_cast<ValueMask>(neverRead & ~Bit(i));
    }
}

void PwrManagerTool::LeaveHold(JournalSession* journal, const SchemeRecord& held, bool makeActive) {
    const bool listed = m_journalHold;
    m_journalHold = false;
    m_othersHold = false;
    std::optional<HoldRecord> found;
    bool othersHold = false;
    try {
        if (listed && journal != nullptr)
            found = journal->Read(held.schemeGuid);
        if (found)
            othersHold = !OtherLiveHolders(*found, ksidle::CurrentHolder()).empty();
    } catch (...) {
        found.reset(); // a journal that cannot be read must not keep the values from going back
    }
    if (!found) {
        RestoreSettings(held, makeActive);
        if (journal != nullptr)
            NoteGiveBack();
        return;
    }
    if (othersHold) {
        // Another holder still holds the scheme and gives the values back when it ends.
        found->Remove(ksidle::CurrentHolder());
        journal->Write(*found);
        return;
    }
    // The last one: the journal's values, which hold every holder's edits. The lock is kept
    // until they are written, so no new holder can take the scheme over half restored.
    SchemeRecord back = held;
    SetValues(back, found->toPutBack);
    back.unreadValues = found->neverRead;
    const bool written = WriteBack(back, makeActive);
    NoteGiveBack();
    if (written) {
        journal->Remove(held.schemeGuid);
        return;
    }
    // A scheme that is gone has nothing to give back to: one made later under its GUID is another
    // scheme, with values of its own.
    if (m_current.find(FormatGuid(held.schemeGuid)) == m_current.end()) {
        journal->Remove(held.schemeGuid);
        return;
    }
    // The record stays for a later recovery, with this process's entry as one that has ended:
    // the process may live on long after its hold, and must not pass for a holder meanwhile.
    if (HolderEntry* mine = found->Find(ksidle::CurrentHolder()))
        mine->id = HolderId{};
    journal->Write(*found);
}

PwrManagerTool::GiveBacksSeen PwrManagerTool::SeeGiveBacks() {
    return GiveBacksSeen{m_journal ? m_journal->GiveBacks().Read() : 0, m_ownGiveBacks};
}

void PwrManagerTool::NoteGiveBack() {
    if (!m_journal)
        return;
    m_journal->GiveBacks().Add();
    ++m_ownGiveBacks;
}

void PwrManagerTool::ReadAgainIfGivenBack(SchemeRecord& own, const JournalSession* journal,
                                          GiveBacksSeen seen) {
    // A holder alone only ever sees its own give-backs: its calls stay as they were.
    if (journal == nullptr || !m_journal ||
        m_journal->GiveBacks().Read() - seen.all == m_ownGiveBacks - seen.own)
        return;
    SchemeValues values = ValuesOf(own);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        DWORD value = 0;
        if (ksidle::ReadSchemeValue(m_api, own.schemeGuid, i, value)) {
            ValueAt(values, i) = value;
            own.unreadValues = static_cast<ValueMask>(own.unreadValues & ~(1u << i));
        }
    }
    SetValues(own, values);
}

void PwrManagerTool::SyncHold(JournalSession* journal) {
    m_othersHold = false;
    if (!m_journalHold || journal == nullptr)
        return;
    const HolderId self = ksidle::CurrentHolder();
    std::optional<HoldRecord> record = journal->Read(m_applied.schemeGuid);
    if (!record || record->Find(self) == nullptr) {
        // The entry was lost (removed by hand, or a damaged record repaired): write it again from
        // what this process knows, so that a kill from now on can still be mended.
        if (!record) {
            record = HoldRecord{};
            record->scheme = m_applied.schemeGuid;
            record->toPutBack = ValuesOf(m_applied);
            record->neverRead = m_applied.unreadValues;
        }
        record->holders.push_back(
            ksidle::CurrentHolderEntry(SchemeValues{m_configuredAc, m_configuredDc}));
        journal->Write(*record);
    }
    SetValues(m_applied, record->toPutBack);
    m_applied.unreadValues = record->neverRead;
    m_othersHold = !OtherLiveHolders(*record, self).empty();
}

void PwrManagerTool::TakeEdits(JournalSession* journal, const SchemeRecord& now,
                               const SchemeRecord& before) {
    const SchemeValues nowValues = ValuesOf(now);
    const SchemeValues beforeValues = ValuesOf(before);
    const SchemeValues written{m_configuredAc, m_configuredDc};
    SchemeValues toPutBack = ValuesOf(m_applied);
    bool edited[kSchemeValueCount] = {};
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const DWORD value = ValueAt(nowValues, i);
        // With others holding, a value turning into what the holders write is their rewrite.
        edited[i] =
            value != ValueAt(beforeValues, i) && !(m_othersHold && value == ValueAt(written, i));
        if (edited[i]) {
            ValueAt(toPutBack, i) = value;
            CopyBit(m_applied.unreadValues, i, now.unreadValues);
        }
    }
    SetValues(m_applied, toPutBack);
    if (!m_journalHold ||
        std::none_of(std::begin(edited), std::end(edited), [](bool e) { return e; }))
        return;
    // Into the journal before the configured values are written again, so every holder knows.
    if (journal == nullptr)
        return;
    std::optional<HoldRecord> record = journal->Read(m_applied.schemeGuid);
    if (!record)
        return;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if (edited[i]) {
            ValueAt(record->toPutBack, i) = ValueAt(nowValues, i);
            CopyBit(record->neverRead, i, now.unreadValues);
        }
    }
    journal->Write(*record);
    SetValues(m_applied, record->toPutBack);
    m_applied.unreadValues = record->neverRead;
}
