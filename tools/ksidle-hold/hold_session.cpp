#include "hold_session.h"

#include "idle_setting_table.h"
#include "pwr_manager_tool.h"

#include <algorithm>

namespace ksidle::hold {
namespace {

constexpr std::size_t kValueCount = kSchemeValueCount;

IdleSetting SettingAt(std::size_t i) {
    return kSchemeOrder[i / 2];
}
PowerSource SourceAt(std::size_t i) {
    return i % 2 == 0 ? PowerSource::Ac : PowerSource::Dc;
}

// The i-th value in display order: setting by setting, AC before DC.
DWORD DisplayValueAt(const SchemeValues& values, std::size_t i) {
    const ProcessorIdleSettings& side = SourceAt(i) == PowerSource::Ac ? values.ac : values.dc;
    return FieldOf(side, SettingAt(i));
}

DWORD& DisplayValueAt(SchemeValues& values, std::size_t i) {
    ProcessorIdleSettings& side = SourceAt(i) == PowerSource::Ac ? values.ac : values.dc;
    return FieldOf(side, SettingAt(i));
}

} // namespace

SchemeHistory& HistoryOf(SchemeHistories& all, const PowerReader& reader, const GUID& scheme) {
    const std::string key = PwrManagerTool::FormatGuid(scheme);
    auto it = all.find(key);
    if (it == all.end()) {
        SchemeHistory h;
        h.scheme = scheme;
        h.name = reader.FriendlyName(scheme);
        it = all.emplace(key, h).first;
    }
    return it->second;
}

std::string SchemeTitle(const SchemeHistory& history) {
    return history.name + " " + PwrManagerTool::FormatGuid(history.scheme);
}

std::size_t VerdictIndexOf(IdleSetting setting, PowerSource source) {
    const auto at = std::find(kSchemeOrder.begin(), kSchemeOrder.end(), setting);
    return 2 * static_cast<std::size_t>(at - kSchemeOrder.begin()) +
           (source == PowerSource::Ac ? 0 : 1);
}

void NoteEdits(SchemeHistory& history, const SchemeValues& seen, const SchemeValues& configured) {
    for (std::size_t i = 0; i < kValueCount; ++i) {
        const DWORD value = DisplayValueAt(seen, i);
        const bool writtenByOther = std::any_of(
            history.writtenByOthers.begin(), history.writtenByOthers.end(),
            [&](const SchemeValues& other) { return value == DisplayValueAt(other, i); });
        // Back at the scheme's own value during the hold: set back, since the module writes
        // that only when it gives the scheme back.
        if (history.beforeKnown && value == DisplayValueAt(history.before, i))
            history.edits[i].reset();
        else if (value != DisplayValueAt(configured, i) && !writtenByOther)
            history.edits[i] = value;
    }
}

void Observe(SchemeHistory& history, const SchemeValues& seen, const SchemeValues& configured) {
    for (std::size_t i = 0; i < kValueCount; ++i) {
        const DWORD value = DisplayValueAt(seen, i);
        if (!history.wasActive || !history.beforeKnown ||
            value != DisplayValueAt(history.before, i))
            DisplayValueAt(history.during, i) = value;
    }
    history.wasActive = true;
    NoteEdits(history, seen, configured);
}

std::vector<ValueVerdict> Judge(const SchemeHistory& history) {
    std::vector<ValueVerdict> verdicts;
    for (std::size_t i = 0; i < kValueCount; ++i) {
        if (Holds(history.notHeld, SourceAt(i), SettingAt(i)))
            continue;
        ValueVerdict v;
        v.label = ValueLabelOf(SettingAt(i), SourceAt(i));
        v.before = DisplayValueAt(history.before, i);
        v.during = DisplayValueAt(history.during, i);
        v.after = DisplayValueAt(history.after, i);
        v.edit = history.edits[i];
        if (v.after == v.before)
            v.verdict = v.edit ? Verdict::Undone : Verdict::Restored;
        else if (history.heldByOther && v.after == DisplayValueAt(*history.heldByOther, i))
            v.verdict = Verdict::StillHeld;
        else if (std::any_of(
                     history.leftByGone.begin(), history.leftByGone.end(),
                     [&](const SchemeValues& gone) { return v.after == DisplayValueAt(gone, i); }))
            v.verdict = Verdict::LeftByGone;
        else if (history.edits[i] && *history.edits[i] == v.after)
            v.verdict = Verdict::KeptEdit;
        else
            v.verdict = Verdict::NotRestored;
        verdicts.push_back(v);
    }
    return verdicts;
}

} // namespace ksidle::hold
