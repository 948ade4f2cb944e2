#pragma once

#include "hold_session.h"
#include "journal_view.h"

#include <optional>
#include <vector>

// What a hold takes from the hold journal: the schemes' own values where other holders hold them
// or holders that are gone left them held, and who still holds a scheme after the release.
namespace ksidle::hold {

// When the journal is looked at: a scheme's own values are taken from it before the hold, or,
// when it could not be consulted then, after the release.
enum class JournalLook { BeforeHold, AfterRelease };

// When the module in this process gives back what holders that are gone left held: at the
// creation; when the graph first runs, as a module that holds only while it runs
// (m_holdWhileRunning 1) does; or never, in a program whose plug-ins hold nothing.
enum class GoneGivenBack { AtCreation, AtFirstRun, Never };

// A scheme that another holder already holds, or that a holder which is gone left held: its own
// values are the journal's, not what it holds now.
void TakeOwnValuesFromJournal(const JournalView& journal, SchemeHistory& h, JournalLook look,
                              GoneGivenBack givenBack);

// A journal that cannot be used as holders use it: the verdict can judge only by what it shows.
void SayWhyNotConsulted(const JournalView& journal, JournalLook look);

// A scheme whose record only a newer version reads is that version's: the module writes nothing
// into it while the record is there.
void SayIfLeftToANewerVersion(const JournalView& journal, const SchemeHistory& h);

// After the release: which live holder still holds the scheme, and what it writes there.
std::optional<HolderEntry> OtherHolder(const JournalView& journal, const GUID& scheme);

// What the holders that are gone wrote into the scheme, as the journal had it.
std::vector<SchemeValues> WrittenByGone(const JournalView& journal, const GUID& scheme);

} // namespace ksidle::hold
