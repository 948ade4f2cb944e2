#pragma once

#include "hold_session.h"
#include "journal_view.h"
#include "power_reader.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace ksidle::hold {

// The schemes that were active while the plug-in held, judged at the release as the hold judges
// them: each one's own values (the journal's, where a record has them) against those after.
class HeldSchemes {
public:
    // Every scheme listed before the plug-in, with its values; `configured` is what the plug-in
    // holds, `journal` the journal as it was then, where it was read.
    HeldSchemes(const PowerReader& reader, const SchemeValues& configured,
                const JournalView* journal);

    // A look at the active scheme while held.
    void Look();

    // After the release: one line for each scheme that was active; false when a value is not
    // back.
    bool Report(const JournalView* journal);

private:
    // A scheme another holder holds, or one that is gone left held: its own values are the
    // journal's, and what the live holders write there is no edit.
    static void TakeOwnValues(const JournalView& journal, SchemeHistory& h);

    bool ReportOne(SchemeHistory& h, const JournalView* journal,
                   const std::vector<GUID>& remaining);

    const PowerReader& m_reader;
    SchemeValues m_configured;
    std::map<std::string, SchemeHistory> m_histories;
};

} // namespace ksidle::hold
