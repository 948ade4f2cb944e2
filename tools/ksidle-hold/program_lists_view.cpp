#include "program_lists_view.h"

#include "configuration_text.h"
#include "program_support.h"
#include "text.h"

namespace ksidle::hold {
namespace {

enum class Key { Configuration, Policy };

// "HKLM\Software\Ambrel\IDLE_Monitor\HoldPrograms (64-bit view)"
std::string SubkeyText(Key key, ProgramList list) {
    const bool policy = key == Key::Policy;
    return "HKLM\\" + Utf8(policy ? kPolicyKey : kConfigurationKey) + "\\" +
           Utf8(kProgramLists[list].subkey) + (policy ? PolicyViewText() : RegistryViewText());
}

// "from the policy key", "from the configuration key (64-bit view)"
std::string OriginText(const ProgramListReading& list) {
    switch (list.origin) {
    case ListOrigin::Policy:
        return "from the policy key";
    case ListOrigin::ConfigurationKey:
        return "from the configuration key" + RegistryViewText();
    case ListOrigin::None:
        break;
    }
    return "none";
}

// "NeverHoldPrograms of the policy key", "HoldPrograms of the configuration key (64-bit view)":
// the list in force.
std::string InForceText(const ProgramLists& lists, ProgramList list) {
    const std::string name = Utf8(kProgramLists[list].subkey);
    switch (lists[list].origin) {
    case ListOrigin::Policy:
        return name + " of the policy key";
    case ListOrigin::ConfigurationKey:
        return name + " of the configuration key" + RegistryViewText();
    case ListOrigin::None:
        break;
    }
    return name;
}

void WarnOfKey(Key key, ProgramList list, const ProgramListKey& found,
               std::vector<std::string>& warnings) {
    const std::string text = SubkeyText(key, list);
    if (found.finding == KeyFinding::Unreadable)
        warnings.push_back(text + " cannot be read, " +
                           tools::ErrorCodeText(static_cast<DWORD>(found.status)) +
                           (key == Key::Policy ? ": the module takes the configuration key's "
                                                 "list, as if the policy had none"
                                               : ": the module takes it for a list with no "
                                                 "entry"));
    for (const ProgramEntryNotUsed& value : found.notUsed) {
        const std::string name = value.valueName.empty() ? "(Default)" : Utf8(value.valueName);
        const std::string kind = value.Empty() ? "a REG_SZ with no file name in it"
                                               : "a " + TypeText(value.type) + " of " +
                                                     SizeText(value.size) + ", not a REG_SZ";
        warnings.push_back(name + " in " + text + " is " + kind +
                           ": it names no program, and the module ignores it");
    }
}

bool Stored(const ProgramListKey& found) {
    return found.finding == KeyFinding::Unreadable || !found.entries.empty() ||
           !found.notUsed.empty();
}

} // namespace

std::vector<std::string> ProgramListLines(const ProgramLists& lists) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kProgramListCount; ++i) {
        const ProgramListReading& list = lists[i];
        const bool over = list.origin == ListOrigin::Policy && !list.configuration.entries.empty();
        lines.push_back(std::string(kProgramLists[i].title) + " (" + Utf8(kProgramLists[i].subkey) +
                        "): " + OriginText(list) +
                        (over ? ", over the configuration key's list" : ""));
        for (const std::wstring& entry : list.Entries()) {
            const std::wstring name = FileNamePart(entry);
            lines.push_back(
                "  " + Utf8(entry) +
                (name == entry ? "" : ": the folder is ignored, " + Utf8(name) + " counts"));
        }
    }
    return lines;
}

std::vector<std::string> ProgramListWarnings(const ProgramLists& lists) {
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < kProgramListCount; ++i) {
        const ProgramList list = static_cast<ProgramList>(i);
        WarnOfKey(Key::Configuration, list, lists[i].configuration, warnings);
        WarnOfKey(Key::Policy, list, lists[i].policy, warnings);
    }
    return warnings;
}

bool AnyProgramListStored(const ProgramLists& lists) {
    for (const ProgramListReading& list : lists)
        if (Stored(list.configuration) || Stored(list.policy))
            return true;
    return false;
}

std::string RuleText(const ProgramLists& lists, ProgramRule rule) {
    switch (rule) {
    case ProgramRule::InNeverList:
        return InForceText(lists, kNeverHoldPrograms) + " names it";
    case ProgramRule::InHoldList:
        return InForceText(lists, kHoldPrograms) + " names it";
    case ProgramRule::NotInHoldList:
        return InForceText(lists, kHoldPrograms) + " does not name it";
    case ProgramRule::NotInNeverList:
        return InForceText(lists, kHoldPrograms) + " has no entry, and " +
               InForceText(lists, kNeverHoldPrograms) + " does not name it";
    case ProgramRule::NoList:
        break;
    }
    return "neither " + InForceText(lists, kHoldPrograms) + " nor " +
           InForceText(lists, kNeverHoldPrograms) + " has an entry";
}

std::string WouldHoldLine(const ProgramLists& lists, const std::wstring& program) {
    const std::wstring name = FileNamePart(program);
    const ProgramDecision decision = DecideProgram(lists, name);
    return Utf8(name) + (decision.holds ? " would hold: " : " would not hold: ") +
           RuleText(lists, decision.rule) +
           (name == program ? "" : " (only the file name of " + Utf8(program) + " counts)");
}

} // namespace ksidle::hold
