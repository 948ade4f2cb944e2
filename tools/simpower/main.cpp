// simpower: shows and edits the power schemes of the simulated machine of a Wine prefix.

#include "machine.h"
#include "simpower_args.h"

#include "guid_text.h"
#include "idle_setting_table.h"
#include "sim_settings.h"
#include "standard_schemes.h"
#include "program_support.h"
#include "text.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace ksidle::simpower;
using ksidle::Utf8;
using ksidle::sim::GuidString;
using ksidle::sim::GuidText;

namespace {

// Returns the code it was given, so that a command can report and leave in one statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "simpower: %s\n", message.c_str());
    return code;
}

// False when no scheme is active at all. The machine is asked again on each call, so the answer is
// as fresh as the call.
bool IsActive(const SimulatedMachine& machine, const GUID& scheme) {
    const auto active = machine.Active();
    return active && IsEqualGUID(*active, scheme);
}

// "AC fixed by a Windows policy", "AC and DC fixed by ...": the values of setting i in effect
// whatever the schemes store; empty when no policy fixes either.
std::string FixedByPolicy(const std::vector<SimPolicyOverride>& policies, std::size_t i) {
    bool ac = false;
    bool dc = false;
    for (const SimPolicyOverride& p : policies) {
        if (ksidle::sim::IdleSettingIndex(p.setting) == static_cast<int>(i))
            (p.ac ? ac : dc) = true;
    }
    if (!ac && !dc)
        return {};
    return std::string(ac && dc ? "AC and DC" : ac ? "AC" : "DC") + " fixed by a Windows policy";
}

// A number of the list, or "-" where there is none.
std::string NumberText(const std::optional<DWORD>& value) {
    return value ? std::to_string(*value) : "-";
}

// "    demote threshold         AC         40   DC         30", or the words of `missing` in
// place of the numbers when neither power source has one.
std::string ValuesLine(std::size_t i, const std::optional<DWORD>& ac,
                       const std::optional<DWORD>& dc, const char* missing) {
    char line[160];
    if (!ac && !dc)
        std::snprintf(line, sizeof line, "    %-24s %s", ksidle::kIdleSettings[i].label, missing);
    else
        std::snprintf(line, sizeof line, "    %-24s AC %10s   DC %10s",
                      ksidle::kIdleSettings[i].label, NumberText(ac).c_str(),
                      NumberText(dc).c_str());
    return line;
}

// What the processor runs with, and where the active scheme stores other values, that they take
// effect only at its next activation.
void ListInEffect(const SimulatedMachine& machine) {
    const auto ac = machine.ValuesInEffect(true);
    const auto dc = machine.ValuesInEffect(false);
    if (!ac || !dc) {
        std::printf("in effect: nothing (no scheme was activated)\n");
        return;
    }
    std::printf("in effect (the active scheme's values at its last activation):\n");
    const auto active = machine.Active();
    const std::vector<SimPolicyOverride> policies = machine.client().Policies();
    for (std::size_t i = 0; i < std::size(kSettingNames); ++i) {
        std::string note;
        if (const std::string fixed = FixedByPolicy(policies, i); !fixed.empty()) {
            note = "   " + fixed;
        } else if (active) {
            const auto storedAc = machine.Values(*active, true)[i];
            const auto storedDc = machine.Values(*active, false)[i];
            if (storedAc != (*ac)[i] || storedDc != (*dc)[i])
                note = "   the active scheme stores AC " + NumberText(storedAc) + " DC " +
                       NumberText(storedDc) + ": in effect at its next activation";
        }
        std::printf("%s%s\n",
                    ValuesLine(i, (*ac)[i], (*dc)[i], "none (the scheme did not carry it)").c_str(),
                    note.c_str());
    }
}

// The refused writes, in the order of the schemes, their settings and AC before DC; a refusal
// of a scheme that is gone meanwhile comes last.
std::vector<SimWriteRefusal> RefusalsInOrder(const SimulatedMachine& machine) {
    std::vector<SimWriteRefusal> refusals = machine.client().WriteRefusals();
    const std::vector<SchemeEntry> schemes = machine.Schemes();
    const auto rank = [&](const SimWriteRefusal& r) {
        std::size_t scheme = 0;
        while (scheme < schemes.size() && !IsEqualGUID(schemes[scheme].id, r.scheme))
            ++scheme;
        const int setting = ksidle::sim::IdleSettingIndex(r.setting);
        return std::make_tuple(scheme, setting, r.ac == FALSE);
    };
    std::stable_sort(
        refusals.begin(), refusals.end(),
        [&](const SimWriteRefusal& a, const SimWriteRefusal& b) { return rank(a) < rank(b); });
    return refusals;
}

const char* OptionOf(const GUID& setting) {
    const int index = ksidle::sim::IdleSettingIndex(setting);
    return index != ksidle::sim::kNoSetting ? kSettingNames[index].option : "?";
}

void ListPolicies(const SimulatedMachine& machine) {
    const std::vector<SimPolicyOverride> policies = machine.client().Policies();
    if (policies.empty())
        return;
    std::printf("Windows policies (the access check answers 1260, disabled by policy, and the "
                "value is in effect whatever the schemes store):\n");
    for (const SimPolicyOverride& p : policies) {
        const int setting = ksidle::sim::IdleSettingIndex(p.setting);
        std::printf("    %s %s: %lu\n",
                    setting != ksidle::sim::kNoSetting ? ksidle::kIdleSettings[setting].label : "?",
                    p.ac ? "AC" : "DC", static_cast<unsigned long>(p.value));
    }
}

void ListRefusals(const SimulatedMachine& machine) {
    const std::vector<SimWriteRefusal> refusals = RefusalsInOrder(machine);
    if (refusals.empty())
        return;
    std::printf("writes refused (the write answers the error and changes nothing):\n");
    for (const SimWriteRefusal& r : refusals) {
        std::string name;
        for (const SchemeEntry& s : machine.Schemes()) {
            if (IsEqualGUID(s.id, r.scheme))
                name = Utf8(s.name) + " ";
        }
        const std::string words = Utf8(ksidle::SystemMessage(r.error));
        const std::string said = words.empty() ? "" : " (" + words + ")";
        const int setting = ksidle::sim::IdleSettingIndex(r.setting);
        std::printf("    %s%s %s %s: error %lu%s\n", name.c_str(), GuidText(r.scheme).c_str(),
                    setting != ksidle::sim::kNoSetting ? ksidle::kIdleSettings[setting].label : "?",
                    r.ac ? "AC" : "DC", static_cast<unsigned long>(r.error), said.c_str());
    }
}

const PowerSourceName* SourceName(DWORD source) {
    for (const PowerSourceName& name : kPowerSourceNames) {
        if (name.source == source)
            return &name;
    }
    return nullptr;
}

int List(const SimulatedMachine& machine) {
    for (const SchemeEntry& s : machine.Schemes()) {
        const bool active = IsActive(machine, s.id);
        std::printf("%s %s %s%s\n", active ? "*" : " ", Utf8(s.name).c_str(),
                    GuidText(s.id).c_str(), active ? " (active)" : "");
        const auto ac = machine.Values(s.id, true);
        const auto dc = machine.Values(s.id, false);
        for (std::size_t i = 0; i < std::size(kSettingNames); ++i)
            std::printf("%s\n", ValuesLine(i, ac[i], dc[i], "not carried (simpower drop)").c_str());
    }
    ListInEffect(machine);
    if (const PowerSourceName* source = SourceName(machine.client().PowerSource()))
        std::printf("power source: %s (%s)\n", source->word, source->meaning);
    ListRefusals(machine);
    ListPolicies(machine);
    return kExitOk;
}

int Dump(const SimulatedMachine& machine) {
    for (const SchemeEntry& s : machine.Schemes()) {
        const std::string id = GuidText(s.id);
        std::printf("scheme %s %s %s\n", id.c_str(),
                    IsActive(machine, s.id) ? "active" : "inactive", Utf8(s.name).c_str());
        const auto ac = machine.Values(s.id, true);
        const auto dc = machine.Values(s.id, false);
        for (std::size_t i = 0; i < std::size(kSettingNames); ++i) {
            for (const auto& [word, value] : {std::pair{"ac", ac[i]}, std::pair{"dc", dc[i]}})
                if (value)
                    std::printf("value %s %s %s %lu\n", id.c_str(), kSettingNames[i].option, word,
                                static_cast<unsigned long>(*value));
            if (!ac[i] && !dc[i])
                std::printf("drop %s %s\n", id.c_str(), kSettingNames[i].option);
        }
    }
    const auto ac = machine.ValuesInEffect(true);
    const auto dc = machine.ValuesInEffect(false);
    for (std::size_t i = 0; ac && dc && i < std::size(kSettingNames); ++i) {
        for (const auto& [word, value] : {std::pair{"ac", (*ac)[i]}, std::pair{"dc", (*dc)[i]}})
            if (value)
                std::printf("effect %s %s %lu\n", kSettingNames[i].option, word,
                            static_cast<unsigned long>(*value));
    }
    if (const PowerSourceName* source = SourceName(machine.client().PowerSource()))
        std::printf("source %s\n", source->word);
    for (const SimWriteRefusal& r : RefusalsInOrder(machine))
        std::printf("refuse %s %s %s %lu\n", GuidText(r.scheme).c_str(), OptionOf(r.setting),
                    r.ac ? "ac" : "dc", static_cast<unsigned long>(r.error));
    for (const SimPolicyOverride& p : machine.client().Policies())
        std::printf("policy %s %s %lu\n", OptionOf(p.setting), p.ac ? "ac" : "dc",
                    static_cast<unsigned long>(p.value));
    return kExitOk;
}

int Active(const SimulatedMachine& machine) {
    // Having no active scheme is a failure here, so a script can tell it from the exit code
    // instead of parsing empty output.
    const auto active = machine.Active();
    if (!active)
        return Fail(kExitFailed, "no scheme is active");
    std::printf("%s\n", GuidText(*active).c_str());
    return kExitOk;
}

int Set(const SimulatedMachine& machine, const Command& c) {
    std::string error;
    const auto scheme = machine.Find(c.scheme, error);
    if (!scheme)
        return Fail(kExitFailed, error);
    const GUID& setting = ksidle::sim::kIdleSettingIds[c.setting];
    if (!machine.client().Carries(scheme->id, setting, c.ac))
        return Fail(kExitFailed, GuidText(scheme->id) + " does not carry " +
                                     kSettingNames[c.setting].option +
                                     " (simpower drop): reset brings it back");
    if (!machine.client().SetValue(scheme->id, setting, c.ac, c.value))
        return Fail(kExitFailed, "cannot set " + std::string(kSettingNames[c.setting].option) +
                                     " of " + GuidText(scheme->id));
    // The power options put an edit of the active scheme into effect by activating it again.
    if (c.apply && IsActive(machine, scheme->id) && !machine.client().SetActive(scheme->id))
        return Fail(kExitFailed, "stored, but cannot put into effect: cannot activate " +
                                     GuidText(scheme->id) + " again");
    return kExitOk;
}

int Activate(const SimulatedMachine& machine, const Command& c) {
    std::string error;
    const auto scheme = machine.Find(c.scheme, error);
    if (!scheme)
        return Fail(kExitFailed, error);
    // There is no shortcut for a scheme that is already active: activating it again is how values
    // stored with --no-apply take effect.
    if (!machine.client().SetActive(scheme->id))
        return Fail(kExitFailed, "cannot activate " + GuidText(scheme->id));
    return kExitOk;
}

// A new scheme starts as a copy of Balanced as it is now, the settings it does not carry
// included, or as it comes when it is gone.
int Add(const SimulatedMachine& machine, const Command& c) {
    for (const SchemeEntry& s : machine.Schemes()) {
        if (IsEqualGUID(s.id, c.newScheme))
            return Fail(kExitFailed, "a scheme " + GuidText(c.newScheme) + " exists already");
        if (ksidle::tools::SameTextIgnoringCase(s.name, c.name))
            return Fail(kExitFailed, "a scheme named \"" + Utf8(c.name) + "\" exists already");
    }
    const auto& balanced = ksidle::sim::kStandardBalanced;
    ksidle::sim::Values ac = balanced.ac;
    ksidle::sim::Values dc = balanced.dc;
    std::vector<int> dropped;
    std::string ignored;
    if (machine.Find(GuidString(balanced.id), ignored)) {
        const auto nowAc = machine.Values(balanced.id, true);
        const auto nowDc = machine.Values(balanced.id, false);
        for (int i = 0; i < kSimSettingCount; ++i) {
            ac[i] = nowAc[i].value_or(ac[i]);
            dc[i] = nowDc[i].value_or(dc[i]);
            if (!nowAc[i] && !nowDc[i])
                dropped.push_back(i);
        }
    }
    if (!machine.client().AddScheme(c.newScheme, c.name, ac, dc))
        return Fail(kExitFailed, "cannot add " + GuidText(c.newScheme));
    for (const int i : dropped)
        if (!machine.client().DropSetting(c.newScheme, ksidle::sim::kIdleSettingIds[i]))
            return Fail(kExitFailed, "added " + GuidText(c.newScheme) + ", but cannot drop " +
                                         kSettingNames[i].option + " as Balanced has it");
    return kExitOk;
}

// The scheme stops carrying the setting, as a scheme of a platform that lacks it.
int Drop(const SimulatedMachine& machine, const Command& c) {
    std::string error;
    const auto scheme = machine.Find(c.scheme, error);
    if (!scheme)
        return Fail(kExitFailed, error);
    if (!machine.client().DropSetting(scheme->id, ksidle::sim::kIdleSettingIds[c.setting]))
        return Fail(kExitFailed, "cannot drop " + std::string(kSettingNames[c.setting].option) +
                                     " of " + GuidText(scheme->id));
    // As a scheme that never carried it: what is in effect follows at once, as after a set.
    if (IsActive(machine, scheme->id) && !machine.client().SetActive(scheme->id))
        return Fail(kExitFailed, "dropped, but cannot put into effect: cannot activate " +
                                     GuidText(scheme->id) + " again");
    return kExitOk;
}

// As on the platform, the active scheme stays: the machine always has one in use.
int Remove(const SimulatedMachine& machine, const Command& c) {
    std::string error;
    const auto scheme = machine.Find(c.scheme, error);
    if (!scheme)
        return Fail(kExitFailed, error);
    // Tested on the resolved id, so the active scheme is refused whether it was given by name or
    // by GUID.
    if (IsActive(machine, scheme->id))
        return Fail(kExitFailed, "cannot remove the active scheme " + GuidText(scheme->id) +
                                     ": activate another one first");
    if (!machine.client().RemoveScheme(scheme->id))
        return Fail(kExitFailed, "cannot remove " + GuidText(scheme->id));
    return kExitOk;
}

int Refuse(const SimulatedMachine& machine, const Command& c) {
    if (c.all) {
        machine.client().ClearWriteRefusals();
        return kExitOk;
    }
    std::string error;
    const auto scheme = machine.Find(c.scheme, error);
    if (!scheme)
        return Fail(kExitFailed, error);
    const GUID& setting = ksidle::sim::kIdleSettingIds[c.setting];
    if (!machine.client().RefuseWrite(scheme->id, setting, c.ac, c.value))
        return Fail(kExitFailed, std::string(c.value != 0 ? "cannot refuse" : "cannot lift") +
                                     " the writes of " + kSettingNames[c.setting].option + " of " +
                                     GuidText(scheme->id));
    return kExitOk;
}

int Policy(const SimulatedMachine& machine, const Command& c) {
    if (c.all) {
        machine.client().ClearPolicies();
        return kExitOk;
    }
    const GUID& setting = ksidle::sim::kIdleSettingIds[c.setting];
    const bool done = c.clear ? machine.client().LiftPolicy(setting, c.ac)
                              : machine.client().SetPolicy(setting, c.ac, c.value);
    if (!done)
        return Fail(kExitFailed, std::string(c.clear ? "cannot lift" : "cannot set") +
                                     " the policy of " + kSettingNames[c.setting].option +
                                     (c.ac ? " ac" : " dc"));
    return kExitOk;
}

int Source(const SimulatedMachine& machine, const Command& c) {
    if (!machine.client().SetPowerSource(c.source))
        return Fail(kExitFailed, "cannot change the power source");
    return kExitOk;
}

int SuspendOrResume(const SimulatedMachine& machine, bool suspend) {
    if (!(suspend ? machine.client().Suspend() : machine.client().Resume()))
        return Fail(kExitFailed, suspend ? "cannot suspend" : "cannot resume");
    return kExitOk;
}

int Reset(const SimulatedMachine& machine) {
    // Takes no scheme and asks for no confirmation; the client does the whole replacement in one
    // call.
    if (!machine.client().LoadStandardSchemes())
        return Fail(kExitFailed, "cannot write the standard schemes");
    return kExitOk;
}

int Run(const SimulatedMachine& machine, const Command& c) {
    switch (c.verb) {
    case Verb::List:
        return List(machine);
    case Verb::Dump:
        return Dump(machine);
    case Verb::Active:
        return Active(machine);
    case Verb::Set:
        return Set(machine, c);
    case Verb::Activate:
        return Activate(machine, c);
    case Verb::Add:
        return Add(machine, c);
    case Verb::Remove:
        return Remove(machine, c);
    case Verb::Reset:
        return Reset(machine);
    case Verb::Refuse:
        return Refuse(machine, c);
    case Verb::Drop:
        return Drop(machine, c);
    case Verb::Policy:
        return Policy(machine, c);
    case Verb::Source:
        return Source(machine, c);
    case Verb::Suspend:
        return SuspendOrResume(machine, true);
    case Verb::Resume:
        return SuspendOrResume(machine, false);
    default:
        return kExitUsage;
    }
}

} // namespace

int main() {
    // Plain "\n" line ends and UTF-8 names, for scripts as much as for people.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Parsing comes before opening the machine, so a bad command line gives exit code 2 and help
    // works even in a prefix without a simulated machine.
    const ParsedCommand parsed = ParseCommand(ksidle::tools::CommandLineArguments());
    // The error has to be tested before the verb: a command that failed to parse may still hold
    // the default verb, which is Help, and would print the usage text with exit code 0.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "simpower: %s (see simpower --help)\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.command.verb == Verb::Help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    SimulatedMachine machine;
    std::string error;
    if (!machine.Open(error))
        return Fail(kExitNoMachine, "no simulated machine in this Wine prefix: " + error +
                                        " (prepare one with scripts/simmachine.sh)");
    // Reads such as SimulatedMachine::Values let the client's exceptions through; here they become
    // a message and exit code 1. Lines already printed by list or dump stay printed, so a script
    // should check the exit code.
    try {
        return Run(machine, parsed.command);
    } catch (const std::exception& e) {
        // A scheme removed by another process while it was being read, for one.
        return Fail(kExitFailed, e.what());
    }
}
