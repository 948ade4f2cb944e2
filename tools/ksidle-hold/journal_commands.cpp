#include "journal_commands.h"

#include "hold_options.h"
#include "changed_back_view.h"
#include "journal_view.h"
#include "power_reader.h"
#include "running_view.h"

#include "program_support.h"
#include "pwr_manager_tool.h"
#include "scheme_values.h"

#include <algorithm>

namespace ksidle::hold {
namespace {

constexpr bool SameCode(ExitCode hold, tools::RecoveryExitCode recovery) {
    return static_cast<int>(hold) == static_cast<int>(recovery);
}

static_assert(SameCode(kExitRestored, tools::kRecoveryComplete) &&
                  SameCode(kExitNotRestored, tools::kRecoveryNotComplete) &&
                  SameCode(kExitPowerPolicy, tools::kRecoveryLibraryCannotServe) &&
                  SameCode(kExitJournalUnusable, tools::kRecoveryJournalUnusable),
              "--recover exits as ksidle-recover does");

int Fail(std::FILE* err, int code, const std::string& message) {
    std::fprintf(err, "ksidle-hold: %s\n", message.c_str());
    return code;
}

// "Balanced {381B4222-...}", or the GUID alone for a scheme that is gone.
std::string SchemeTitle(const PowerReader& reader, const GUID& scheme) {
    const std::string guid = PwrManagerTool::FormatGuid(scheme);
    const std::string name = reader.FriendlyName(scheme);
    return name.empty() ? guid : name + " " + guid;
}

bool Contains(const std::vector<HolderEntry>& holders, const HolderId& id) {
    return std::any_of(holders.begin(), holders.end(),
                       [&](const HolderEntry& holder) { return holder.id == id; });
}

// What the holders write into value i: the first holder's value, and any other holder's that
// differs (a holder recorded with another configuration).
std::string HeldAt(const HoldRecord& record, std::size_t i) {
    if (record.holders.empty())
        return "-";
    const DWORD first = ValueAt(record.holders.front().written, i);
    std::string text = std::to_string(first);
    for (const HolderEntry& holder : record.holders)
        if (ValueAt(holder.written, i) != first)
            text += ", " + std::to_string(ValueAt(holder.written, i)) + " by process " +
                    std::to_string(holder.id.processId);
    return text;
}

bool WrittenByAny(const std::vector<HolderEntry>& holders, std::size_t i, DWORD value) {
    return std::any_of(holders.begin(), holders.end(),
                       [&](const HolderEntry& h) { return ValueAt(h.written, i) == value; });
}

const char* WhyText(const RecordView& view, std::size_t i, std::optional<DWORD> now) {
    const HoldRecord& record = view.record;
    const DWORD putBack = ValueAt(record.toPutBack, i);
    const bool held =
        std::any_of(record.holders.begin(), record.holders.end(),
                    [&](const HolderEntry& h) { return ValueAt(h.written, i) != putBack; });
    if (!held)
        return "not held: the holders write the scheme's own value";
    if (!now)
        return "cannot be read now";
    if (WrittenByAny(view.recovery.alive, i, *now))
        return "held: what the holders write";
    if (WrittenByAny(view.recovery.gone, i, *now))
        return "left held by a holder that is gone";
    if (*now == putBack)
        return "back at the scheme's own value";
    return "changed since it was held";
}

// The values the record holds, no others: what each is now (unread: those the scheme does not
// carry now), what the holders write and what goes back.
void PrintValueTable(std::FILE* out, const RecordView& view, const std::optional<SchemeValues>& now,
                     ValueMask unread) {
    const HoldRecord& record = view.record;
    std::fprintf(out, "  %-28s %10s %10s %11s  %s\n", "value", "now", "held at", "to put back",
                 "why");
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        if ((record.held & (1u << i)) == 0)
            continue;
        const std::optional<DWORD> value = now && (unread & (1u << i)) == 0
                                               ? std::optional<DWORD>(ValueAt(*now, i))
                                               : std::nullopt;
        std::fprintf(out, "  %-28s %10s %10s %11lu  %s\n", ValueLabel(i).c_str(),
                     value ? std::to_string(*value).c_str() : "?", HeldAt(record, i).c_str(),
                     static_cast<unsigned long>(ValueAt(record.toPutBack, i)),
                     WhyText(view, i, value));
    }
    if (record.holders.size() > 1)
        std::fprintf(out,
                     "  held at: what %s, the first holder, writes; a holder that joins writes "
                     "the same\n",
                     HolderText(record.holders.front()).c_str());
    else if (!record.holders.empty())
        std::fprintf(out, "  held at: what %s writes\n",
                     HolderText(record.holders.front()).c_str());
}

// One line per value that a recovery gives back or leaves alone; values that are already the
// scheme's own need nothing and are not listed.
void PrintValueOutcomes(std::FILE* out, const char* indent, const RecoveredRecord& recovered) {
    for (const RecoveredValue& value : recovered.values) {
        const std::string label = indent + ValueLabel(value.index) + ": ";
        const std::string change =
            std::to_string(value.now) + " -> " + std::to_string(value.putBack) + ", ";
        switch (value.outcome) {
        case ValueOutcome::GivenBack:
            if (value.now != value.putBack)
                std::fprintf(out, "%s%s%s\n", label.c_str(), change.c_str(),
                             ValueOutcomeText(value.outcome));
            break;
        case ValueOutcome::ChangedSince:
            std::fprintf(out, "%s%lu, %s\n", label.c_str(), static_cast<unsigned long>(value.now),
                         ValueOutcomeText(value.outcome));
            break;
        case ValueOutcome::Unreadable:
        case ValueOutcome::NeverRead:
            std::fprintf(out, "%s%s\n", label.c_str(), ValueOutcomeText(value.outcome));
            break;
        case ValueOutcome::WriteFailed:
            std::fprintf(out, "%s%s%s\n", label.c_str(), change.c_str(),
                         ValueOutcomeText(value.outcome));
            break;
        }
    }
}

std::string RecordOutcomeText(const RecoveredRecord& recovered) {
    switch (recovered.outcome) {
    case RecordOutcome::StillHeld: {
        std::string text = "still held by " + HoldersText(recovered.alive) +
                           ", which gives the values back when it ends";
        if (!recovered.gone.empty())
            text += "; the entry of " + HoldersText(recovered.gone) + ", gone, " +
                    (recovered.journalUpdated ? "removed" : "could not be removed");
        return text;
    }
    case RecordOutcome::GivenBack:
        return recovered.journalUpdated ? "record removed"
                                        : "record could not be removed: the journal refused it";
    case RecordOutcome::SchemeMissing:
        return recovered.journalUpdated
                   ? "the scheme no longer exists: record removed without a write"
                   : "the scheme no longer exists: nothing written, but the record could not be "
                     "removed: the journal refused it";
    case RecordOutcome::Kept:
        return "record kept for a later recovery";
    }
    return "?";
}

// "value \"junk\"", or what stands for a value without a name of its own.
std::string BadEntryTitle(const BadEntry& entry) {
    if (!entry.named)
        return "a value";
    if (entry.name.empty())
        return "the key's default value";
    return "value \"" + tools::PrintableAscii(entry.name) + "\"";
}

// A value whose name cannot be read cannot be removed by it: it stays whatever runs.
constexpr char kCannotBeRemoved[] =
    "it stays: its name cannot be read, so no recovery can remove it; remove it with regedit";

// `fate` is what befalls a value that has a name.
void PrintBadEntries(std::FILE* out, const std::vector<BadEntry>& bad, const char* fate) {
    for (const BadEntry& entry : bad)
        std::fprintf(out, "\nnot a record: %s: %s (%s)\n", BadEntryTitle(entry).c_str(),
                     entry.why.c_str(), entry.named ? fate : kCannotBeRemoved);
}

// Whether a recovery would change anything: give values back, remove the entries of holders
// that are gone, or remove what is no record.
bool RecoveryDue(const JournalView& view) {
    return !view.bad.empty() ||
           std::any_of(view.records.begin(), view.records.end(), [](const RecordView& record) {
               return record.recovery.outcome != RecordOutcome::StillHeld ||
                      !record.recovery.gone.empty();
           });
}

// Whether holders that are gone left a record that only a newer version can give back.
bool NewerRecoveryDue(const JournalView& view) {
    return std::any_of(view.newer.begin(), view.newer.end(),
                       [](const NewerRecordLeft& left) { return left.alive.empty(); });
}

// What becomes of a record of a newer version, which this one never changes.
std::string NewerOutcomeText(const NewerRecordLeft& left) {
    if (!left.alive.empty())
        return "its live holders give the values back when they end";
    return "only that version gives its values back: run its ksidle-hold --recover";
}

void PrintNewerRecord(std::FILE* out, const PowerReader& reader, const NewerRecordLeft& left,
                      const char* indent) {
    std::fprintf(out, "\n%s\n%s%s, which this version leaves as it is\n",
                 SchemeTitle(reader, left.record.scheme).c_str(), indent,
                 NewerRecordTitle(left).c_str());
    for (const HolderEntry& holder : left.record.holders)
        std::fprintf(out, "%s%s, since %s: %s\n", indent, HolderText(holder).c_str(),
                     LocalTimeText(holder.since).c_str(),
                     Contains(left.gone, holder.id) ? "gone" : "alive");
    std::fprintf(out, "%s%s\n", indent, NewerOutcomeText(left).c_str());
}

void PrintRecordStatus(std::FILE* out, const PowerReader& reader, const PowerPolicyApi& api,
                       const RecordView& view) {
    const HoldRecord& record = view.record;
    std::fprintf(out, "\n%s\n", SchemeTitle(reader, record.scheme).c_str());
    for (const HolderEntry& holder : record.holders)
        std::fprintf(out, "  %s, since %s: %s%s\n", HolderText(holder).c_str(),
                     LocalTimeText(holder.since).c_str(),
                     Contains(view.recovery.gone, holder.id) ? "gone" : "alive",
                     view.Joined(holder.id) ? ""
                                            : ", in a value of its own: it started while the "
                                              "journal's lock was busy and has not joined the "
                                              "record");
    if (SchemeExists(api, record.scheme)) {
        ValueMask unread = 0;
        const std::optional<SchemeValues> now =
            reader.ReadValues(record.scheme, record.held, &unread);
        PrintValueTable(out, view, now, unread);
    }
    std::fprintf(out, "  what a recovery would do now:\n");
    PrintValueOutcomes(out, "    ", view.recovery);
    std::fprintf(out, "    %s\n", RecordOutcomeText(view.recovery).c_str());
}

void PrintJournalLine(std::FILE* out) {
    std::fprintf(out, "hold journal: %s\n", tools::JournalPath().c_str());
}

// A journal that cannot be written, or not even created: holders cannot record their holds in
// it.
void PrintNotWritable(std::FILE* out, const JournalView& view) {
    if (view.state == tools::JournalState::ReadOnly)
        std::fprintf(out,
                     "%s: holders hold as if there were no journal, and a recovery gives back "
                     "what it can but cannot clear it\n",
                     view.error.c_str());
    else if (view.state == tools::JournalState::Uncreatable)
        std::fprintf(out,
                     "%s: holders hold as if there were no journal, and should one crash or be "
                     "killed, nothing gives its values back; give that key back your right to "
                     "create keys below it (regedit, Permissions)\n",
                     view.error.c_str());
}

} // namespace

int ShowStatus(std::FILE* out, std::FILE* err) {
    tools::PowerPolicyLibrary library;
    PowerReader reader;
    std::string error;
    if (!library.Open(error) || !reader.Open(library, error))
        return Fail(err, kExitPowerPolicy, error);
    const JournalView view = ViewJournal(library.Api());
    if (view.state == tools::JournalState::Unusable)
        return Fail(err, kExitJournalUnusable, view.error);
    PrintJournalLine(out);
    PrintNotWritable(out, view);
    PrintRunningStates(out);
    PrintValuesChangedBack(out, reader);
    if (view.records.empty() && view.bad.empty() && view.newer.empty()) {
        const bool there =
            view.state == tools::JournalState::Open || view.state == tools::JournalState::ReadOnly;
        std::fprintf(out, "no holders: no scheme is held%s\n",
                     there ? "" : " (the journal's key is not there)");
        return kExitRestored;
    }
    for (const RecordView& record : view.records)
        PrintRecordStatus(out, reader, library.Api(), record);
    for (const NewerRecordLeft& left : view.newer)
        PrintNewerRecord(out, reader, left, "  ");
    PrintBadEntries(out, view.bad, "a recovery removes it");
    const bool due = RecoveryDue(view);
    const bool newerDue = NewerRecoveryDue(view);
    if (!due && !newerDue) {
        std::fprintf(out, "\nverdict: held by live holders only, which give the values back when "
                          "they end\n");
        return kExitRestored;
    }
    if (due)
        std::fprintf(out,
                     "\nverdict: a recovery is due: run ksidle-hold --recover (ksidle-recover "
                     "does it at the next logon)%s\n",
                     newerDue ? "; what holders that are gone left under a newer version's record "
                                "only that version gives back"
                              : "");
    else
        std::fprintf(out, "\nverdict: a recovery by a newer version of ksidle is due: holders that "
                          "are gone left a record that only that version reads; run its "
                          "ksidle-hold --recover\n");
    return kExitRecoveryDue;
}

int RecoverNow(std::FILE* out, std::FILE* err) {
    tools::PowerPolicyLibrary library;
    std::string error;
    if (!library.Open(error))
        return Fail(err, tools::ExitCodeOf(tools::RecoveryStatus::LibraryCannotServe), error);
    const tools::RecoveryRun run = tools::RunRecovery(library, GiveBackOccasion::OnDemand);
    if (run.status == tools::RecoveryStatus::JournalUnusable)
        return Fail(err, tools::ExitCodeOf(run.status), run.error);
    // For the schemes' names: a library that serves the module has what reading needs.
    PowerReader reader;
    reader.Open(library, error);
    PrintJournalLine(out);
    const RecoveryReport& report = run.report;
    for (const RecoveredRecord& recovered : report.records) {
        std::fprintf(out, "\n%s", SchemeTitle(reader, recovered.scheme).c_str());
        if (recovered.outcome != RecordOutcome::StillHeld && !recovered.gone.empty())
            std::fprintf(out, ": %s, gone", HoldersText(recovered.gone).c_str());
        std::fprintf(out, "\n");
        PrintValueOutcomes(out, "  ", recovered);
        std::fprintf(out, "  %s\n", RecordOutcomeText(recovered).c_str());
    }
    for (const NewerRecordLeft& left : report.newer)
        PrintNewerRecord(out, reader, left, "  ");
    PrintBadEntries(out, report.removed, "removed");
    PrintBadEntries(out, report.kept, "could not be removed: the registry refused it");
    const bool any = !report.records.empty() || !report.removed.empty() || !report.kept.empty() ||
                     !report.newer.empty();
    if (run.status == tools::RecoveryStatus::JournalNotCleared) {
        std::fprintf(out, "\nverdict: NOT complete: given back as far as it could be, but the "
                          "journal could not be cleared\n");
        return Fail(err, tools::ExitCodeOf(run.status), run.error);
    }
    const bool kept =
        std::any_of(report.records.begin(), report.records.end(),
                    [](const RecoveredRecord& r) { return r.outcome == RecordOutcome::Kept; });
    if (run.status == tools::RecoveryStatus::Complete)
        std::fprintf(out, "%sverdict: %s\n", any ? "\n" : "",
                     any ? "complete: nothing is left to give back" : "nothing to give back");
    else if (kept)
        std::fprintf(out,
                     "\nverdict: NOT complete: what is kept is tried again at the next "
                     "recovery%s\n",
                     report.LeftForNewerVersion()
                         ? "; what is left for a newer version of ksidle, only that version gives "
                           "back"
                         : "");
    else
        std::fprintf(out, "\nverdict: NOT complete: what holders that are gone left under a "
                          "newer version's record is left for that version: run its ksidle-hold "
                          "--recover\n");
    return tools::ExitCodeOf(run.status);
}

} // namespace ksidle::hold
