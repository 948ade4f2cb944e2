#include "held_schemes.h"

#include "verify_text.h"

#include "pwr_manager_tool.h"

#include <algorithm>
#include <optional>

namespace ksidle::hold {

HeldSchemes::HeldSchemes(const PowerReader& reader, const SchemeValues& configured,
                         const JournalView* journal)
    : m_reader(reader), m_configured(configured) {
    for (const GUID& scheme : reader.Schemes()) {
        SchemeHistory& h = m_histories[PwrManagerTool::FormatGuid(scheme)];
        h.scheme = scheme;
        h.name = SchemeName(reader, scheme);
        if (const auto values = reader.Read(scheme)) {
            h.before = *values;
            h.beforeKnown = true;
        }
        if (journal != nullptr)
            TakeOwnValues(*journal, h);
    }
}

void HeldSchemes::Look() {
    const std::optional<GUID> active = m_reader.ActiveScheme();
    if (!active)
        return;
    const auto found = m_histories.find(PwrManagerTool::FormatGuid(*active));
    if (found == m_histories.end())
        return; // created during the hold: nothing of it to give back
    if (const auto values = m_reader.Read(*active))
        Observe(found->second, *values, m_configured);
}

bool HeldSchemes::Report(const JournalView* journal) {
    bool restored = true;
    const std::vector<GUID> remaining = m_reader.Schemes();
    for (auto& [key, h] : m_histories) {
        if (!h.wasActive)
            continue;
        restored = ReportOne(h, journal, remaining) && restored;
    }
    if (!m_reader.TellsValuesInEffect())
        return restored;
    const std::optional<GUID> active = m_reader.ActiveScheme();
    const auto stored = active ? m_reader.Read(*active) : std::nullopt;
    const auto inEffect = m_reader.ReadInEffect();
    if (!stored || !inEffect || *stored != *inEffect) {
        Print("values in effect: NOT those the active scheme stores");
        return false;
    }
    return restored;
}

void HeldSchemes::TakeOwnValues(const JournalView& journal, SchemeHistory& h) {
    const RecordView* view = journal.Find(h.scheme);
    if (view == nullptr || !h.beforeKnown)
        return;
    if (const std::optional<SchemeValues> own = OwnValues(*view, h.before))
        h.before = *own;
    for (const HolderEntry& holder : view->recovery.alive)
        h.writtenByOthers.push_back(holder.written);
}

bool HeldSchemes::ReportOne(SchemeHistory& h, const JournalView* journal,
                            const std::vector<GUID>& remaining) {
    if (const auto values = m_reader.Read(h.scheme)) {
        h.after = *values;
        h.afterKnown = true;
    }
    if (!h.afterKnown) {
        const bool deleted = std::none_of(remaining.begin(), remaining.end(),
                                          [&](const GUID& s) { return GuidsEqual(s, h.scheme); });
        Print(h.name + (deleted ? ": deleted during the hold: nothing left to restore"
                                : ": NOT restored: the scheme can no longer be read"));
        return deleted;
    }
    std::optional<HolderEntry> other;
    if (const RecordView* view = journal != nullptr ? journal->Find(h.scheme) : nullptr)
        if (!view->recovery.alive.empty())
            other = view->recovery.alive.front();
    if (other)
        h.heldByOther = other->written;
    std::vector<std::string> notBack;
    bool stillHeld = false;
    for (const ValueVerdict& v : Judge(h)) {
        if (v.verdict == Verdict::StillHeld)
            stillHeld = true;
        else if (v.verdict != Verdict::Restored && v.verdict != Verdict::KeptEdit)
            notBack.push_back(v.label + " is " + std::to_string(v.after) + ", its own " +
                              std::to_string(v.before));
    }
    if (!notBack.empty()) {
        Print(h.name + ": NOT restored: " + Joined(notBack, "; "));
        return false;
    }
    if (stillHeld)
        Print(h.name + ": still held by " + HolderText(*other) +
              ", which gives the values back when it ends");
    else
        Print(h.name + ": its own values are back");
    return true;
}

} // namespace ksidle::hold
