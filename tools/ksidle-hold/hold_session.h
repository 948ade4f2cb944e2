#pragma once

#include "power_reader.h"
#include "scheme_values.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ksidle::hold {

// What one hold saw of one scheme: its values before the plug-in, every value observed while
// it was active during the hold, and the values after the release.
struct SchemeHistory {
    GUID scheme{};
    std::string name;
    SchemeValues before;
    bool beforeKnown = false;
    // The values the module does not hold in this scheme (opt-in ones), which are not judged.
    ValueMask notHeld = 0;
    bool wasActive = false;
    // What the hold was seen holding, value by value: the last value seen while the scheme
    // was active that was not its own, else the first one seen (a value held at the scheme's own,
    // or one never held). A hold that ended before the release gave the values back; they are
    // no values held.
    SchemeValues during;
    SchemeValues after;
    bool afterKnown = false;
    // Per value, in the order the verdicts list them: the last value seen during the hold that
    // was neither the scheme's own nor the configured one: an edit made by somebody else, until
    // the scheme's own value is seen there again.
    std::array<std::optional<DWORD>, kSchemeValueCount> edits{};
    // What another live holder writes into the scheme, when one still holds it after the
    // release: a value held at that is its to give back when it ends, not one left behind.
    std::optional<SchemeValues> heldByOther;
    // What the live holders that held the scheme before this hold write there: the module joins
    // them and writes the same, which is no edit.
    std::vector<SchemeValues> writtenByOthers;
    // What holders that are gone wrote into the scheme, when the module never held in this
    // process (the graph never ran): a value still at one of those is theirs, left for a
    // recovery, not this hold's.
    std::vector<SchemeValues> leftByGone;
};

// Every scheme the hold saw, keyed by the same braced upper-case text that the module keys its
// own by.
using SchemeHistories = std::map<std::string, SchemeHistory>;

// The scheme's history, made with the scheme's name the first time it is asked for.
SchemeHistory& HistoryOf(SchemeHistories& all, const PowerReader& reader, const GUID& scheme);

// "Balanced {381B4222-...}": the scheme as the timeline and the verdict name it.
std::string SchemeTitle(const SchemeHistory& history);

// Undone: a value seen being set during the hold was written over with the scheme's old value.
// LeftByGone: still what a holder that is gone wrote, in a hold that never held.
enum class Verdict { Restored, KeptEdit, StillHeld, LeftByGone, Undone, NotRestored };

struct ValueVerdict {
    std::string label;
    DWORD before = 0;
    DWORD during = 0;
    DWORD after = 0;
    Verdict verdict = Verdict::Restored;
    std::optional<DWORD> edit; // the last value seen being set during the hold
};

// Where a value comes among the verdicts (and the edits): setting by setting in the order the
// module restores them, AC before DC.
std::size_t VerdictIndexOf(IdleSetting setting, PowerSource source);

// Judges each of one scheme's values, setting by setting and AC before DC: back to its own
// value, or still held by another holder, or kept a value that was seen being set during the
// hold, or undid such an edit, or none of these.
std::vector<ValueVerdict> Judge(const SchemeHistory& history);

// Notes a reading of the active scheme during the hold; `configured` is what the plug-in holds.
void Observe(SchemeHistory& history, const SchemeValues& seen, const SchemeValues& configured);

// Notes a reading of any scheme: a value that is neither the scheme's own nor the configured one
// was set by somebody else, and may rightly stay after the release.
void NoteEdits(SchemeHistory& history, const SchemeValues& seen, const SchemeValues& configured);

} // namespace ksidle::hold
