#include "release_verdict.h"

#include "hold_options.h"

#include "idle_setting_table.h"
#include "text.h"
#include "windows_policy.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ksidle::hold {
namespace {

const char* VerdictText(Verdict v) {
    switch (v) {
    case Verdict::Restored:
        return "restored";
    case Verdict::KeptEdit:
        return "kept the value set during the hold";
    case Verdict::StillHeld:
        return "still held by another holder";
    case Verdict::LeftByGone:
        return "left held by a holder that is gone, not by this hold";
    case Verdict::Undone:
        return "undone: the value set during the hold was written over";
    default:
        return "NOT restored";
    }
}

SchemeVerdict SchemeVerdictOf(Verdict v) {
    if (v == Verdict::NotRestored || v == Verdict::Undone)
        return SchemeVerdict::NotRestored;
    if (v == Verdict::StillHeld)
        return SchemeVerdict::StillHeld;
    if (v == Verdict::LeftByGone)
        return SchemeVerdict::LeftByGone;
    return SchemeVerdict::Restored;
}

constexpr char kNotHeldText[] = "overridden by Windows policy: not held";

// Whether the value a row is labelled with is one that a Windows policy overrides.
bool IsOverridden(const std::string& label, ValueMask overridden) {
    for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc})
        for (std::size_t s = 0; s < kIdleSettingCount; ++s) {
            const auto setting = static_cast<IdleSetting>(s);
            if ((overridden & ValueBit(source, setting)) != 0 &&
                ValueLabelOf(setting, source) == label)
                return true;
        }
    return false;
}

// Every edit seen during the hold, and what became of it.
void PrintEdits(const std::vector<ValueVerdict>& verdicts) {
    for (const ValueVerdict& v : verdicts) {
        if (v.verdict == Verdict::KeptEdit)
            std::printf("  edit kept: %s %lu\n", v.label.c_str(),
                        static_cast<unsigned long>(v.after));
        else if (v.verdict == Verdict::Undone)
            std::printf("  edit undone: %s %lu, set during the hold, is %lu again\n",
                        v.label.c_str(), static_cast<unsigned long>(*v.edit),
                        static_cast<unsigned long>(v.after));
    }
}

// The number columns fit any DWORD, ten digits, with two spaces at least before each.
constexpr int kLabelWidth = 28;
constexpr int kNumberWidth = 12;

} // namespace

SchemeVerdict PrintVerdict(const SchemeHistory& h, bool deleted, ValueMask overridden) {
    std::printf("\n%s%s\n", SchemeTitle(h).c_str(),
                h.wasActive ? "" : " (not active during the hold)");
    if (deleted) {
        std::printf("  deleted during the hold: nothing left to restore\n");
        return SchemeVerdict::Restored;
    }
    if (!h.afterKnown) {
        std::printf("  NOT restored: the scheme can no longer be read\n");
        return SchemeVerdict::NotRestored;
    }
    if (!h.beforeKnown) {
        std::printf("  created during the hold: nothing to restore\n");
        return SchemeVerdict::Restored;
    }
    std::printf("  %-*s%*s%*s%*s  %s\n", kLabelWidth, "value", kNumberWidth, "before", kNumberWidth,
                "during", kNumberWidth, "after", "verdict");
    SchemeVerdict verdict = SchemeVerdict::Restored;
    const std::vector<ValueVerdict> verdicts = Judge(h);
    for (const ValueVerdict& v : verdicts) {
        // Never seen held and back at its own: nothing was written, so nothing was restored.
        const bool notHeld = v.verdict == Verdict::Restored && v.during == v.before &&
                             IsOverridden(v.label, overridden);
        std::printf("  %-*s%*lu%*lu%*lu  %s\n", kLabelWidth, v.label.c_str(), kNumberWidth,
                    static_cast<unsigned long>(v.before), kNumberWidth,
                    static_cast<unsigned long>(v.during), kNumberWidth,
                    static_cast<unsigned long>(v.after),
                    notHeld ? kNotHeldText : VerdictText(v.verdict));
        verdict = std::max(verdict, SchemeVerdictOf(v.verdict));
    }
    PrintEdits(verdicts);
    return verdict;
}

void PrintPolicyOverrides(ValueMask overridden) {
    if (overridden == 0)
        return;
    const std::string values = OverriddenText(overridden);
    const bool one = values.find(',') == std::string::npos;
    std::printf("\nnot held, overridden by Windows policy: %s (the module does not write %s: "
                "the policy's %s in effect whatever a scheme stores)\n",
                values.c_str(), one ? "it" : "them", one ? "value is" : "values are");
}

SchemeVerdict PrintActiveSchemeVerdict(bool activeKept, bool leftToOther) {
    if (activeKept) {
        std::printf("\nactive scheme after release: the one held last, as expected\n");
        return SchemeVerdict::Restored;
    }
    if (leftToOther) {
        std::printf("\nactive scheme after release: left to the holder that still holds\n");
        return SchemeVerdict::Restored;
    }
    std::printf("\nactive scheme after release: NOT the one held last\n");
    return SchemeVerdict::NotRestored;
}

SchemeVerdict PrintActiveSchemeLeftOnBattery() {
    std::printf("\nactive scheme after release: the one chosen last, since nothing was held on "
                "battery\n");
    return SchemeVerdict::Restored;
}

bool CheckValuesInEffect(const PowerReader& reader, const std::optional<GUID>& active,
                         ValueMask overridden) {
    if (!reader.TellsValuesInEffect()) {
        std::printf("values in effect: not checked (no public call of Windows reads them); the "
                    "verdict checks the stored values\n");
        return true;
    }
    const auto inEffect = reader.ReadInEffect();
    const auto stored = active ? reader.Read(*active) : std::nullopt;
    if (!inEffect || !stored) {
        std::printf("values in effect: NOT known: the library could not tell them\n");
        return false;
    }
    bool same = true;
    bool policyDiffers = false;
    for (IdleSetting s : kSchemeOrder) {
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const DWORD is = FieldOf(source == PowerSource::Ac ? inEffect->ac : inEffect->dc, s);
            const DWORD want = FieldOf(source == PowerSource::Ac ? stored->ac : stored->dc, s);
            if (is == want)
                continue;
            if ((overridden & ValueBit(source, s)) != 0) {
                policyDiffers = true;
                continue;
            }
            if (same)
                std::printf("values in effect: NOT those the active scheme stores (it was not "
                            "activated since they were written):\n");
            same = false;
            std::printf("  %-*s in effect %*lu, stored %*lu\n", kLabelWidth,
                        ValueLabelOf(s, source).c_str(), kNumberWidth,
                        static_cast<unsigned long>(is), kNumberWidth,
                        static_cast<unsigned long>(want));
        }
    }
    if (same)
        std::printf("values in effect: those the active scheme stores, as expected%s\n",
                    policyDiffers ? ", but for those a Windows policy overrides" : "");
    return same;
}

int PrintOutcome(SchemeVerdict worst, const std::optional<HolderEntry>& stillHolding,
                 bool lookedAfterRelease, bool programHolds) {
    if (worst == SchemeVerdict::NotRestored) {
        std::printf("verdict: NOT restored\n");
        return kExitNotRestored;
    }
    if (worst == SchemeVerdict::StillHeld) {
        std::printf("verdict: still held by another holder (process %lu, %s), which gives the "
                    "values back when it ends\n",
                    static_cast<unsigned long>(stillHolding->id.processId),
                    Utf8(stillHolding->program).c_str());
        return kExitStillHeld;
    }
    if (worst == SchemeVerdict::LeftByGone)
        std::printf("verdict: restored: %s, so the module held nothing; what a holder that is "
                    "gone left held is still held: run ksidle-hold --recover\n",
                    programHolds ? "the graph never ran" : "this program does not hold");
    else if (lookedAfterRelease)
        std::printf("verdict: restored as far as could be seen: the hold journal could not be "
                    "consulted before the hold, so values a holder left held then count as the "
                    "schemes' own\n");
    else
        std::printf("verdict: restored\n");
    return kExitRestored;
}

} // namespace ksidle::hold
