#include "recovery.h"

#include "give_back_count.h"
#include "holder_identity.h"
#include "pending_hold.h"
#include "scheme_values.h"
#include "seams.h"

#include <algorithm>

namespace ksidle {
namespace {

bool IsGone(const HolderEntry& holder, const HolderId& self, OwnEntries own) {
    if (holder.id == self)
        return own == OwnEntries::Gone;
    return HolderLiveness(holder.id) == Liveness::Gone;
}

bool WrittenByAny(const std::vector<HolderEntry>& holders, std::size_t i, DWORD value) {
    return std::any_of(holders.begin(), holders.end(), [&](const HolderEntry& holder) {
        return ValueAt(holder.written, i) == value;
    });
}

RecoveredValue RecoverValue(const PowerPolicyApi& api, const HoldRecord& record,
                            const std::vector<HolderEntry>& gone, std::size_t i, bool dryRun) {
    RecoveredValue value;
    value.index = i;
    value.putBack = ValueAt(record.toPutBack, i);
    if ((record.neverRead & (1u << i)) != 0) {
        value.outcome = ValueOutcome::NeverRead;
        return value;
    }
    if (!ReadSchemeValue(api, record.scheme, i, value.now)) {
        value.outcome = ValueOutcome::Unreadable;
        return value;
    }
    // A value that is back already (a holder killed while it gave back, say) needs no write.
    if (value.now == value.putBack)
        return value;
    if (!WrittenByAny(gone, i, value.now)) {
        value.outcome = ValueOutcome::ChangedSince;
        return value;
    }
    const bool written = dryRun || WriteSchemeValue(api, record.scheme, i, value.putBack);
    value.outcome = written ? ValueOutcome::GivenBack : ValueOutcome::WriteFailed;
    return value;
}

RecoveredRecord RecoverRecord(const PowerPolicyApi& api, JournalSession& journal, HoldRecord record,
                              const HolderId& self, OwnEntries own, bool dryRun,
                              const GUID* activated) {
    RecoveredRecord result;
    result.scheme = record.scheme;
    for (const HolderEntry& holder : record.holders)
        (IsGone(holder, self, own) ? result.gone : result.alive).push_back(holder);
    if (!result.alive.empty()) {
        result.outcome = RecordOutcome::StillHeld;
        if (!result.gone.empty()) {
            record.holders = result.alive;
            result.journalUpdated = dryRun ? !journal.ReadOnly() : journal.Write(record);
        }
        return result;
    }
    if (!SchemeExists(api, record.scheme)) {
        result.outcome = RecordOutcome::SchemeMissing;
        result.journalUpdated = dryRun ? !journal.ReadOnly() : journal.Remove(record.scheme);
        return result;
    }
    bool complete = true;
    bool givenBack = false;
    bool written = false;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((record.held & (1u << i)) == 0)
            continue;
        result.values.push_back(RecoverValue(api, record, result.gone, i, dryRun));
        const RecoveredValue& value = result.values.back();
        complete = complete && value.outcome != ValueOutcome::Unreadable &&
                   value.outcome != ValueOutcome::WriteFailed;
        givenBack = givenBack || value.outcome == ValueOutcome::GivenBack;
        written =
            written || (value.outcome == ValueOutcome::GivenBack && value.now != value.putBack);
    }
    // Also when every value was back already: a holder killed as it gave back did not get to
    // activate the scheme. A release that has just activated it did.
    const bool justActivated = activated != nullptr && GuidsEqual(*activated, record.scheme);
    if (givenBack && !dryRun && (written || !justActivated))
        PutIntoEffectIfActive(api, record.scheme);
    result.outcome = complete ? RecordOutcome::GivenBack : RecordOutcome::Kept;
    if (complete)
        result.journalUpdated = dryRun ? !journal.ReadOnly() : journal.Remove(record.scheme);
    return result;
}

// Holders that could not have the lock keep what they hold in values of their own. Folded in,
// each of them counts as a holder, and what a gone one knew reaches its scheme's record, which
// is written before the value goes.
void FoldPending(JournalSession& journal, const std::vector<PendingHold>& values,
                 std::vector<HoldRecord>& records, const std::vector<NewerRecord>& newer,
                 const HolderId& self, OwnEntries own, bool dryRun) {
    for (const PendingHold& pending : values) {
        // Its scheme's record, which this version cannot read, is never written over.
        if (std::any_of(newer.begin(), newer.end(), [&](const NewerRecord& record) {
                return GuidsEqual(record.scheme, pending.record.scheme);
            }))
            continue;
        auto found = std::find_if(records.begin(), records.end(), [&](const HoldRecord& record) {
            return GuidsEqual(record.scheme, pending.record.scheme);
        });
        if (found == records.end()) {
            HoldRecord fresh = pending.record;
            fresh.holders.clear();
            found = records.insert(records.end(), std::move(fresh));
        }
        Fold(*found, pending);
        const bool gone = pending.holder == self ? own == OwnEntries::Gone
                                                 : HolderLiveness(pending.holder) == Liveness::Gone;
        if (gone && !dryRun && journal.Write(*found))
            RemovePendingValue(journal.KeyPath(), pending.name);
    }
}

} // namespace

const char* ValueOutcomeText(ValueOutcome outcome) {
    switch (outcome) {
    case ValueOutcome::GivenBack:
        return "given back";
    case ValueOutcome::NeverRead:
        return "left alone: its own value was never read, so there is none to give back";
    case ValueOutcome::ChangedSince:
        return "left alone: changed since the holder wrote it";
    case ValueOutcome::Unreadable:
        return "left alone: cannot be read; kept for a later recovery";
    case ValueOutcome::WriteFailed:
        return "could not be written; kept for a later recovery";
    }
    return "?";
}

bool RecoveryReport::JournalCleared() const {
    return kept.empty() &&
           std::all_of(records.begin(), records.end(),
                       [](const RecoveredRecord& record) { return record.journalUpdated; });
}

bool RecoveryReport::Complete() const {
    return !LeftForNewerVersion() &&
           std::none_of(records.begin(), records.end(), [](const RecoveredRecord& record) {
               return record.outcome == RecordOutcome::Kept;
           });
}

bool RecoveryReport::LeftForNewerVersion() const {
    return std::any_of(newer.begin(), newer.end(), [](const NewerRecordLeft& newerRecord) {
        return newerRecord.alive.empty();
    });
}

RecoveryReport Recover(const PowerPolicyApi& api, JournalSession& journal, OwnEntries own,
                       bool dryRun, const std::vector<GUID>& lookedAt, const GUID* activated) {
    const auto clock = Seams().getTickCount64;
    const ULONGLONG start = clock();
    RecoveryReport report;
    JournalContents contents = journal.ReadAll();
    for (BadEntry& bad : contents.bad) {
        // The key's default value is removed by its empty name like any other.
        const bool kept = !bad.named || (!dryRun && !journal.RemoveValue(bad.name));
        (kept ? report.kept : report.removed).push_back(std::move(bad));
    }
    const HolderId self = CurrentHolder();
    FoldPending(journal, contents.pending, contents.records, contents.newer, self, own, dryRun);
    for (NewerRecord& record : contents.newer) {
        NewerRecordLeft left;
        for (const HolderEntry& holder : record.holders)
            (IsGone(holder, self, own) ? left.gone : left.alive).push_back(holder);
        left.record = std::move(record);
        report.newer.push_back(std::move(left));
    }
    const auto seenBefore = [&](const HoldRecord& record) {
        return std::any_of(lookedAt.begin(), lookedAt.end(),
                           [&](const GUID& seen) { return GuidsEqual(seen, record.scheme); });
    };
    // The longest step so far (the first one with the reading of the journal) stands for the next.
    ULONGLONG last = start;
    ULONGLONG longest = 0;
    for (auto record = contents.records.begin(); record != contents.records.end(); ++record) {
        if (seenBefore(*record))
            continue;
        const ULONGLONG now = clock();
        longest = std::max(longest, now - last);
        last = now;
        if (!report.records.empty() && now - start + longest > kRecoveryTurnMs) {
            report.left = static_cast<std::size_t>(
                std::count_if(record, contents.records.end(),
                              [&](const HoldRecord& r) { return !seenBefore(r); }));
            break;
        }
        report.records.push_back(
            RecoverRecord(api, journal, std::move(*record), self, own, dryRun, activated));
    }
    // A holder that read a scheme before these writes must read it again before recording it.
    const bool gaveBack =
        std::any_of(report.records.begin(), report.records.end(),
                    [](const RecoveredRecord& r) { return r.outcome == RecordOutcome::GivenBack; });
    if (gaveBack && !dryRun)
        GiveBackCount().Add();
    return report;
}

} // namespace ksidle
