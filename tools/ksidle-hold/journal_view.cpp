#include "text.h"
#include "journal_view.h"

#include "idle_setting_table.h"
#include "pending_hold.h"
#include "program_support.h"

#include <algorithm>
#include <cstdio>

namespace ksidle::hold {

const RecordView* JournalView::Find(const GUID& scheme) const {
    for (const RecordView& view : records)
        if (GuidsEqual(view.record.scheme, scheme))
            return &view;
    return nullptr;
}

bool RecordView::Joined(const HolderId& holder) const {
    return std::none_of(notJoined.begin(), notJoined.end(),
                        [&](const HolderId& id) { return id == holder; });
}

const NewerRecordLeft* JournalView::FindNewer(const GUID& scheme) const {
    for (const NewerRecordLeft& left : newer)
        if (GuidsEqual(left.record.scheme, scheme))
            return &left;
    return nullptr;
}

JournalView ViewJournal(const PowerPolicyApi& api) {
    JournalView view;
    tools::OpenedJournal journal = tools::OpenJournal();
    view.state = journal.state;
    view.error = journal.error;
    view.lockKept = journal.lockKept;
    if (!journal.session)
        return view;
    JournalContents contents = journal.session->ReadAll();
    view.bad = std::move(contents.bad);
    for (HoldRecord& record : contents.records)
        view.records.push_back(RecordView{std::move(record), {}, {}});
    // A holder that could not have the lock holds all the same and keeps what it holds in a
    // value of its own until it joins the record: its only trace, should it end before.
    for (const PendingHold& pending : contents.pending) {
        // What a newer version's record holds is that version's to fold.
        if (std::any_of(contents.newer.begin(), contents.newer.end(),
                        [&](const NewerRecord& newer) {
                            return GuidsEqual(newer.scheme, pending.record.scheme);
                        }))
            continue;
        auto found =
            std::find_if(view.records.begin(), view.records.end(), [&](const RecordView& r) {
                return GuidsEqual(r.record.scheme, pending.record.scheme);
            });
        if (found == view.records.end()) {
            HoldRecord fresh = pending.record;
            fresh.holders.clear();
            found = view.records.insert(view.records.end(), RecordView{std::move(fresh), {}, {}});
        }
        if (found->record.Find(pending.holder) == nullptr)
            found->notJoined.push_back(pending.holder);
        Fold(found->record, pending);
    }
    RecoveryReport dryRun = tools::RecoverInTurns(api, journal, true);
    view.newer = std::move(dryRun.newer);
    for (RecordView& entry : view.records)
        for (const RecoveredRecord& recovered : dryRun.records)
            if (GuidsEqual(recovered.scheme, entry.record.scheme))
                entry.recovery = recovered;
    return view;
}

std::optional<SchemeValues> OwnValues(const RecordView& view, const SchemeValues& read) {
    const RecoveredRecord& recovery = view.recovery;
    if (recovery.outcome == RecordOutcome::SchemeMissing)
        return std::nullopt;
    SchemeValues own = read;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if ((view.record.held & (1u << i)) != 0)
            ValueAt(own, i) = ValueAt(view.record.toPutBack, i);
    if (recovery.outcome == RecordOutcome::StillHeld)
        return own;
    for (const RecoveredValue& value : recovery.values)
        if (value.outcome == ValueOutcome::ChangedSince)
            ValueAt(own, value.index) = value.now;
    return own;
}

std::string ValueLabel(std::size_t i) {
    const auto setting = static_cast<IdleSetting>(i % kIdleSettingCount);
    return ValueLabelOf(setting, i < kIdleSettingCount ? PowerSource::Ac : PowerSource::Dc);
}

std::string HolderText(const HolderEntry& holder) {
    return "process " + std::to_string(holder.id.processId) + " (" + Utf8(holder.program) + ")";
}

std::string HoldersText(const std::vector<HolderEntry>& holders) {
    std::string text;
    for (const HolderEntry& holder : holders)
        text += (text.empty() ? "" : ", ") + HolderText(holder);
    return text;
}

std::string NewerRecordTitle(const NewerRecordLeft& left) {
    return "a record of a newer version of ksidle (" + left.record.why + ")";
}

std::string LocalTimeText(ULONGLONG filetime, TimeDetail detail) {
    FILETIME utc{static_cast<DWORD>(filetime), static_cast<DWORD>(filetime >> 32)};
    SYSTEMTIME universal{}, local{};
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return "an unknown time";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond);
    std::string said = text;
    if (detail == TimeDetail::Milliseconds) {
        std::snprintf(text, sizeof text, ".%03u", local.wMilliseconds);
        said += text;
    }
    return said;
}

} // namespace ksidle::hold
