#include "pwr_manager_tool.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "recovery.h"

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

// Values that holders which are gone left behind go back, as a recovery would give them back;
// anything set since stays.
void TakeBackWhatTheGoneWrote(SchemeValues& own, const HoldRecord& record) {
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const bool leftBehind =
            std::any_of(record.holders.begin(), record.holders.end(), [&](const HolderEntry& gone) {
                return ValueAt(gone.written, i) == ValueAt(own, i);
            });
        if (leftBehind)
            ValueAt(own, i) = ValueAt(record.toPutBack, i);
    }
}

} // namespace

void PwrManagerTool::RecoverGoneHolders(JournalSession* journal) {
    if (journal != nullptr)
        ksidle::Recover(m_api, *journal, ksidle::OwnEntries::Gone);
}

void PwrManagerTool::EnterHold(SchemeRecord& own, JournalSession* journal) {
    if (m_ownConfigured) {
        m_configuredAc = m_ownConfigured->ac;
        m_configuredDc = m_ownConfigured->dc;
        m_ownConfigured.reset();
    }
    m_journalHold = false;
    m_othersHold = false;
    if (IsNullGuid(own.schemeGuid) || journal == nullptr)
        return;
    const HolderId self = ksidle::CurrentHolder();
    const std::optional<HoldRecord> found = journal->Read(own.schemeGuid);
    HoldRecord record;
    record.scheme = own.schemeGuid;
    SchemeValues toPutBack = ValuesOf(own);
    const std::vector<HolderEntry> alive =
        found ? OtherLiveHolders(*found, self) : std::vector<HolderEntry>{};
    if (!alive.empty()) {
        // The scheme holds what they wrote: their values to put back are the scheme's own, and
        // writing theirs keeps the holders from taking turns at it.
        toPutBack = found->toPutBack;
        m_ownConfigured = SchemeValues{m_configuredAc, m_configuredDc};
        m_configuredAc = alive.front().written.ac;
        m_configuredDc = alive.front().written.dc;
        record.holders = alive;
        m_othersHold = true;
    } else if (found) {
        TakeBackWhatTheGoneWrote(toPutBack, *found);
    }
    record.toPutBack = toPutBack;
    record.holders.push_back(
        ksidle::CurrentHolderEntry(SchemeValues{m_configuredAc, m_configuredDc}));
    SetValues(own, toPutBack);
    m_journalHold = journal->Write(record);
}

void PwrManagerTool::LeaveHold(const SchemeRecord& held, bool makeActive) {
    const bool listed = m_journalHold;
    m_journalHold = false;
    m_othersHold = false;
    std::unique_ptr<JournalSession> journal;
    std::optional<HoldRecord> found;
    bool othersHold = false;
    try {
        if (listed)
            journal = JournalSession::Begin();
        if (journal)
            found = journal->Read(held.schemeGuid);
        if (found)
            othersHold = !OtherLiveHolders(*found, ksidle::CurrentHolder()).empty();
    } catch (...) {
        found.reset(); // a journal that cannot be read must not keep the values from going back
    }
    if (!found) {
        RestoreSettings(held, makeActive);
        if (journal)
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
    if (WriteBack(back, makeActive))
        journal->Remove(held.schemeGuid);
    // Otherwise the record stays, with this process in it, for a later recovery.
    NoteGiveBack();
}

void PwrManagerTool::NoteGiveBack() {
    m_giveBacks.Add();
    ++m_ownGiveBacks;
}

void PwrManagerTool::ReadAgainIfGivenBack(SchemeRecord& own, const JournalSession* journal,
                                          ULONG giveBacksSeen, ULONG ownGiveBacksSeen) {
    if (journal == nullptr ||
        m_giveBacks.Read() - giveBacksSeen == m_ownGiveBacks - ownGiveBacksSeen)
        return;
    SchemeValues values = ValuesOf(own);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        DWORD value = 0;
        if (ksidle::ReadSchemeValue(m_api, own.schemeGuid, i, value))
            ValueAt(values, i) = value;
    }
    SetValues(own, values);
}

void PwrManagerTool::SyncHold() {
    m_othersHold = false;
    if (!m_journalHold)
        return;
    const auto journal = JournalSession::Begin();
    if (!journal)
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
        }
        record->holders.push_back(
            ksidle::CurrentHolderEntry(SchemeValues{m_configuredAc, m_configuredDc}));
        journal->Write(*record);
    }
    SetValues(m_applied, record->toPutBack);
    m_othersHold = !OtherLiveHolders(*record, self).empty();
}

void PwrManagerTool::TakeEdits(const SchemeRecord& now, const SchemeRecord& before) {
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
        if (edited[i])
            ValueAt(toPutBack, i) = value;
    }
    SetValues(m_applied, toPutBack);
    if (!m_journalHold ||
        std::none_of(std::begin(edited), std::end(edited), [](bool e) { return e; }))
        return;
    // Into the journal before the configured values are written again, so every holder knows.
    const auto journal = JournalSession::Begin();
    if (!journal)
        return;
    std::optional<HoldRecord> record = journal->Read(m_applied.schemeGuid);
    if (!record)
        return;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if (edited[i])
            ValueAt(record->toPutBack, i) = ValueAt(nowValues, i);
    journal->Write(*record);
    SetValues(m_applied, record->toPutBack);
}
