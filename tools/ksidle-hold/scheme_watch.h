#pragma once

#include "hold_session.h"
#include "power_reader.h"

#include <string>

namespace ksidle::hold {

// What the hold sees of the active scheme, said in the timeline as it changes, and every edit of
// any scheme, noted once in its history.
class SchemeWatch {
public:
    // `start` is the scheme active before the plug-in, with `startSeen` its values then;
    // `configured` is what the plug-in holds.
    SchemeWatch(const PowerReader& reader, SchemeHistories& histories, const GUID& start,
                const SchemeValues& startSeen, const SchemeValues& configured);

    // Reads the active scheme and every scheme seen so far once.
    void Look();

    // The scheme last seen holding the configured values, as the module holds them: without
    // those that a Windows policy overrides.
    const std::string& HeldKey() const { return m_heldKey; }

private:
    void LookAtActive(const GUID& active);

    const PowerReader& m_reader;
    SchemeHistories& m_histories;
    SchemeValues m_configured;
    std::string m_lastKey; // the scheme last seen active
    std::string m_heldKey;
    SchemeValues m_last; // its values as last seen
};

} // namespace ksidle::hold
