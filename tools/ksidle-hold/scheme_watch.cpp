#include "scheme_watch.h"

#include "windows_policy.h"

#include "timeline.h"

#include "idle_setting_table.h"
#include "pwr_manager_tool.h"

namespace ksidle::hold {
namespace {

// Says every value of the active scheme that differs from what was seen last.
void ReportChanges(const SchemeHistory& h, const SchemeValues& last, const SchemeValues& now) {
    for (IdleSetting s : kSchemeOrder) {
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const DWORD was = FieldOf(source == PowerSource::Ac ? last.ac : last.dc, s);
            const DWORD is = FieldOf(source == PowerSource::Ac ? now.ac : now.dc, s);
            if (was != is)
                Say("%s: %s", h.name,
                    ValueLabelOf(s, source) + " " + std::to_string(was) + " -> " +
                        std::to_string(is));
        }
    }
}

} // namespace

SchemeWatch::SchemeWatch(const PowerReader& reader, SchemeHistories& histories, const GUID& start,
                         const SchemeValues& startSeen, const SchemeValues& configured)
    : m_reader(reader), m_histories(histories), m_configured(configured),
      m_lastKey(PwrManagerTool::FormatGuid(start)), m_heldKey(m_lastKey), m_last(startSeen) {}

void SchemeWatch::Look() {
    if (const auto active = m_reader.ActiveScheme())
        LookAtActive(*active);
    // Edits may land in any scheme; the module leaves those of inactive schemes alone.
    for (auto& [key, h] : m_histories) {
        if (key != m_lastKey)
            if (const auto values = m_reader.Read(h.scheme))
                NoteEdits(h, *values, m_configured);
    }
}

void SchemeWatch::LookAtActive(const GUID& active) {
    SchemeHistory& h = HistoryOf(m_histories, m_reader, active);
    const std::string key = PwrManagerTool::FormatGuid(active);
    if (key != m_lastKey) {
        Say("active scheme: %s", SchemeTitle(h));
        m_lastKey = key;
        m_last = h.beforeKnown ? h.before : h.during;
    }
    if (const auto values = m_reader.Read(active)) {
        ReportChanges(h, m_last, *values);
        m_last = *values;
        Observe(h, *values, m_configured);
        if (*values == m_configured ||
            HoldsAsTheModuleHolds(*values, m_configured, m_reader.PolicyOverrides().value_or(0)))
            m_heldKey = key;
    }
}

} // namespace ksidle::hold
