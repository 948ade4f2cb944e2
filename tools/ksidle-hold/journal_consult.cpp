#include "journal_consult.h"

#include "timeline.h"

namespace ksidle::hold {
namespace {

// A hold that the module cannot record: should this process end without its release, nothing
// gives the values back.
constexpr char kCrashNotMended[] =
    "; a crash or kill of this hold would leave the values held, and no recovery would give "
    "them back";

// What the module does with a scheme that holders which are gone left held.
const char* GoneText(GoneGivenBack givenBack) {
    switch (givenBack) {
    case GoneGivenBack::AtFirstRun:
        return "journal: %s was left held by %s, gone; the module gives its values back when the "
               "graph first runs, or at the release if it never does";
    case GoneGivenBack::Never:
        return "journal: %s was left held by %s, gone; the module in this program holds nothing "
               "and gives nothing back: run ksidle-hold --recover";
    case GoneGivenBack::AtCreation:
        break;
    }
    return "journal: %s was left held by %s, gone; the module gives its values back first";
}

} // namespace

void TakeOwnValuesFromJournal(const JournalView& journal, SchemeHistory& h, JournalLook look,
                              GoneGivenBack givenBack) {
    const RecordView* view = journal.Find(h.scheme);
    if (view == nullptr || !h.beforeKnown)
        return;
    const std::optional<SchemeValues> own = OwnValues(*view, h.before);
    if (!own)
        return;
    h.before = *own;
    const RecoveredRecord& recovery = view->recovery;
    for (const HolderEntry& holder : recovery.alive)
        h.writtenByOthers.push_back(holder.written);
    if (recovery.outcome == RecordOutcome::StillHeld)
        Say("journal: %s is held by %s too; its own values are the journal's", h.name,
            HoldersText(recovery.alive));
    else if (look == JournalLook::BeforeHold && journal.state != tools::JournalState::ReadOnly)
        Say(GoneText(givenBack), h.name, HoldersText(recovery.gone));
    else
        Say("journal: %s was left held by %s, gone; its own values are the journal's", h.name,
            HoldersText(recovery.gone));
}

void SayWhyNotConsulted(const JournalView& journal, JournalLook look) {
    if (journal.state == tools::JournalState::ReadOnly ||
        journal.state == tools::JournalState::Uncreatable)
        Say("journal: %s: the module cannot record its hold there and holds as if there were "
            "none%s",
            journal.error, look == JournalLook::BeforeHold ? kCrashNotMended : "");
    else if (!journal.Consulted() && look == JournalLook::BeforeHold && !journal.lockKept)
        Say("journal: could not be consulted before the hold: %s; the values seen count as the "
            "schemes' own%s",
            journal.error, kCrashNotMended);
    else if (!journal.Consulted())
        Say(look == JournalLook::BeforeHold
                ? "journal: could not be consulted before the hold: %s; the values seen count as "
                  "the schemes' own"
                : "journal: could not be consulted after the release: %s",
            journal.error);
}

void SayIfLeftToANewerVersion(const JournalView& journal, const SchemeHistory& h) {
    const NewerRecordLeft* left = journal.FindNewer(h.scheme);
    if (left == nullptr)
        return;
    std::string holders;
    if (!left->alive.empty())
        holders = HoldersText(left->alive) + " (alive)";
    if (!left->gone.empty())
        holders += (holders.empty() ? "" : ", ") + HoldersText(left->gone) + " (gone)";
    Say("journal: %s has %s; the module leaves the scheme to that version and holds nothing "
        "there, until another scheme is switched to",
        h.name, NewerRecordTitle(*left) + (holders.empty() ? "" : ", held by " + holders));
}

std::optional<HolderEntry> OtherHolder(const JournalView& journal, const GUID& scheme) {
    const RecordView* view = journal.Find(scheme);
    if (view == nullptr || view->recovery.alive.empty())
        return std::nullopt;
    return view->recovery.alive.front();
}

std::vector<SchemeValues> WrittenByGone(const JournalView& journal, const GUID& scheme) {
    std::vector<SchemeValues> written;
    if (const RecordView* view = journal.Find(scheme))
        for (const HolderEntry& holder : view->recovery.gone)
            written.push_back(holder.written);
    return written;
}

} // namespace ksidle::hold
