#include "simpower_args.h"

#include "guid_text.h"
#include "option_parser.h"
#include "program_support.h"

#include <algorithm>
#include <optional>
#include <string>

namespace ksidle::simpower {
namespace {

// Ties a typed word to its verb and to the exact number of operands that must follow. The count
// leaves out the word itself and the --no-apply flag.
struct VerbInfo {
    const wchar_t* word;
    Verb verb;
    std::size_t operands;
};

constexpr VerbInfo kVerbs[] = {
    {L"list", Verb::List, 0},       {L"dump", Verb::Dump, 0},         {L"active", Verb::Active, 0},
    {L"set", Verb::Set, 4},         {L"activate", Verb::Activate, 1}, {L"add", Verb::Add, 2},
    {L"remove", Verb::Remove, 1},   {L"reset", Verb::Reset, 0},       {L"refuse", Verb::Refuse, 4},
    {L"drop", Verb::Drop, 2},       {L"policy", Verb::Policy, 3},     {L"source", Verb::Source, 1},
    {L"suspend", Verb::Suspend, 0}, {L"resume", Verb::Resume, 0},     {L"--help", Verb::Help, 0},
    {L"-h", Verb::Help, 0},         {L"help", Verb::Help, 0},         {L"/?", Verb::Help, 0},
};

struct PowerSourceWord {
    const wchar_t* word;
    bool ac;
};

constexpr PowerSourceWord kPowerSources[] = {{L"ac", true}, {L"dc", false}};

using tools::PrintableAscii;

// <scheme> <setting> <ac|dc>
constexpr std::size_t kValueNameOperands = 3;
// <setting> <ac|dc>
constexpr std::size_t kSettingNameOperands = 2;

// Returns the position in kSettingNames, which is also the index into the machine's values:
// "Idle-Disable" gives 3.
std::optional<int> ParseSetting(const std::wstring& text) {
    for (int i = 0; i < static_cast<int>(std::size(kSettingNames)); ++i) {
        const std::string option = kSettingNames[i].option;
        // Widening character by character is enough because the option names are plain ASCII.
        if (tools::SameTextIgnoringCase(text, std::wstring(option.begin(), option.end())))
            return i;
    }
    return std::nullopt;
}

// <setting>, as typed.
std::string ParseSettingOnly(tools::ArgumentReader& operands, Command& command) {
    const std::wstring& settingText = operands.Take();
    const auto setting = ParseSetting(settingText);
    if (!setting)
        return "unknown setting: " + PrintableAscii(settingText);
    command.setting = *setting;
    return {};
}

// <setting> <ac|dc>, as a policy names one setting of one power source.
std::string ParseSettingName(tools::ArgumentReader& operands, Command& command) {
    if (std::string error = ParseSettingOnly(operands, command); !error.empty())
        return error;
    const std::wstring& sourceText = operands.Take();
    const PowerSourceWord* source =
        tools::FindWord(kPowerSources, sourceText, tools::WordCase::Ignored);
    if (source == nullptr)
        return "the power source is ac or dc, not " + PrintableAscii(sourceText);
    command.ac = source->ac;
    return {};
}

// <scheme> <setting> <ac|dc>, as set and refuse name one value.
std::string ParseValueName(tools::ArgumentReader& operands, Command& command) {
    command.scheme = operands.Take();
    return ParseSettingName(operands, command);
}

std::string ParseNumber(tools::ArgumentReader& operands, Command& command) {
    const std::wstring& valueText = operands.Take();
    const auto value = tools::ParseDecimal(valueText, 0, MAXDWORD);
    if (!value)
        return "the value is a whole number from 0 to 4294967295, not " + PrintableAscii(valueText);
    command.value = *value;
    return {};
}

std::string ParseSet(tools::ArgumentReader& operands, Command& command) {
    if (std::string error = ParseValueName(operands, command); !error.empty())
        return error;
    return ParseNumber(operands, command);
}

// refuse <scheme> <setting> <ac|dc> <error>; refuse --clear [<scheme> <setting> <ac|dc>].
std::string ParseRefuse(tools::ArgumentReader& operands, bool clear, Command& command) {
    if (clear) {
        command.all = operands.AtEnd();
        return command.all ? std::string() : ParseValueName(operands, command);
    }
    if (std::string error = ParseValueName(operands, command); !error.empty())
        return error;
    const std::wstring& errorText = operands.Take();
    const auto error = tools::ParseDecimal(errorText, 1, MAXDWORD);
    if (!error)
        return "the error is a Win32 error code from 1 to 4294967295, not " +
               PrintableAscii(errorText);
    command.value = *error;
    return {};
}

// policy <setting> <ac|dc> <value>; policy --clear [<setting> <ac|dc>].
std::string ParsePolicy(tools::ArgumentReader& operands, Command& command) {
    if (command.clear) {
        command.all = operands.AtEnd();
        return command.all ? std::string() : ParseSettingName(operands, command);
    }
    if (std::string error = ParseSettingName(operands, command); !error.empty())
        return error;
    return ParseNumber(operands, command);
}

// The operands that `--clear` of a verb takes besides none: a refusal names a scheme's value, a
// policy a setting of a power source. 0 for a verb without --clear.
std::size_t ClearOperands(Verb verb) {
    if (verb == Verb::Refuse)
        return kValueNameOperands;
    if (verb == Verb::Policy)
        return kSettingNameOperands;
    return 0;
}

std::string ParseSource(tools::ArgumentReader& operands, Command& command) {
    const std::wstring& text = operands.Take();
    for (const PowerSourceName& name : kPowerSourceNames) {
        const std::string word = name.word;
        if (tools::SameTextIgnoringCase(text, std::wstring(word.begin(), word.end()))) {
            command.source = name.source;
            return {};
        }
    }
    return "the power source is ac, dc or ups, not " + PrintableAscii(text);
}

// Fills the command only after both operands have passed. Clashes with existing schemes are found
// later, when the command runs.
std::string ParseAdd(tools::ArgumentReader& operands, Command& command) {
    const std::wstring& guidText = operands.Take();
    const auto guid = ksidle::sim::ParseGuid(guidText);
    if (!guid)
        return "not a GUID: " + PrintableAscii(guidText);
    const std::wstring& name = operands.Take();
    // An empty quoted argument still counts as an operand, so the count check lets it through and
    // it has to be refused here.
    if (name.empty())
        return "the new scheme needs a name";
    command.newScheme = *guid;
    command.name = name;
    return {};
}

} // namespace

ParsedCommand ParseCommand(const std::vector<std::wstring>& args) {
    ParsedCommand parsed;
    tools::ArgumentReader reader(args);
    if (reader.AtEnd()) {
        parsed.error = "no command given";
        return parsed;
    }
    const std::wstring& word = reader.Take();
    const VerbInfo* verb = tools::FindWord(kVerbs, word, tools::WordCase::Ignored);
    if (verb == nullptr) {
        parsed.error = "unknown command: " + PrintableAscii(word);
        return parsed;
    }
    Command& command = parsed.command;
    // As a bare powercfg /setacvalueindex does: stored, in effect only at the next activation.
    if (verb->verb == Verb::Set && args.size() > 1 &&
        tools::SameTextIgnoringCase(args[1], L"--no-apply")) {
        reader.Take();
        command.apply = false;
    }
    const std::size_t clearOperands = ClearOperands(verb->verb);
    command.clear =
        clearOperands != 0 && args.size() > 1 && tools::SameTextIgnoringCase(args[1], L"--clear");
    if (command.clear) {
        reader.Take();
        if (!reader.AtEnd() && reader.Left() != clearOperands) {
            parsed.error = PrintableAscii(word) + " --clear takes 0 or " +
                           std::to_string(clearOperands) + " arguments";
            return parsed;
        }
    } else if (reader.Left() != verb->operands) {
        parsed.error = PrintableAscii(word) + " takes " + std::to_string(verb->operands) +
                       (verb->operands == 1 ? " argument" : " arguments");
        return parsed;
    }
    command.verb = verb->verb;
    switch (verb->verb) {
    case Verb::Set:
        parsed.error = ParseSet(reader, command);
        break;
    case Verb::Add:
        parsed.error = ParseAdd(reader, command);
        break;
    case Verb::Refuse:
        parsed.error = ParseRefuse(reader, command.clear, command);
        break;
    case Verb::Drop:
        command.scheme = reader.Take();
        parsed.error = ParseSettingOnly(reader, command);
        break;
    case Verb::Policy:
        parsed.error = ParsePolicy(reader, command);
        break;
    case Verb::Source:
        parsed.error = ParseSource(reader, command);
        break;
    case Verb::Activate:
    case Verb::Remove:
        command.scheme = reader.Take();
        break;
    default:
        break;
    }
    return parsed;
}

namespace {

// "<setting> is one of:" and a line per setting, its option and how list shows it.
std::string SettingsText() {
    std::string text = "<setting> is one of (list shows it as the words after it):\n";
    for (std::size_t s = 0; s < kIdleSettingCount; ++s) {
        std::string option = kSettingNames[s].option;
        option.resize(std::max<std::size_t>(option.size() + 2, 26), ' ');
        text += "  " + option + kIdleSettings[s].label + "\n";
    }
    return text;
}

} // namespace

const char* UsageText() {
    static const std::string text =
        std::string(
            "Usage: simpower <command>\n"
            "\n"
            "Shows and edits the power schemes of the simulated machine of this Wine prefix\n"
            "(prepared by scripts/simmachine.sh). Edits made here come from outside: the\n"
            "simulated library does not log them. As on Windows, the values in effect (those\n"
            "the processor runs with) are the active scheme's at its last activation.\n"
            "\n"
            "  list                                  schemes, the active one marked, and\n"
            "                                        their stored values; then the values\n"
            "                                        in effect and the power source\n"
            "  dump                                  the same as lines for scripts:\n"
            "                                        scheme <GUID> <active|inactive> <name>\n"
            "                                        value <GUID> <setting> <ac|dc> <number>\n"
            "                                        effect <setting> <ac|dc> <number>\n"
            "                                        source <ac|dc|ups>\n"
            "  active                                the active scheme's GUID\n"
            "  set [--no-apply] <scheme> <setting> <ac|dc> <value>\n"
            "                                        stores the value; in the active scheme\n"
            "                                        it also takes effect at once, as an\n"
            "                                        edit in the power options does, unless\n"
            "                                        --no-apply (as a bare powercfg\n"
            "                                        /setacvalueindex): then it takes effect\n"
            "                                        at the next activation\n"
            "  activate <scheme>                     also puts its stored values into effect\n"
            "  add <GUID> <name>                     a new scheme with Balanced's values\n"
            "                                        and settings\n"
            "  remove <scheme>                       any scheme but the active one\n"
            "  reset                                 the standard three schemes with their\n"
            "                                        usual values and every setting,\n"
            "                                        Balanced active, and no refused writes\n"
            "                                        or policies\n"
            "  refuse <scheme> <setting> <ac|dc> <error>\n"
            "                                        from now on every program's\n"
            "                                        PowerWriteACValueIndex (ac) or\n"
            "                                        PowerWriteDCValueIndex (dc) of that\n"
            "                                        value answers the Win32 error (5:\n"
            "                                        access denied) and changes nothing,\n"
            "                                        as when the system denies the write;\n"
            "                                        list shows the refusals, dump gives\n"
            "                                        them as lines:\n"
            "                                        refuse <GUID> <setting> <ac|dc> <error>\n"
            "  refuse --clear [<scheme> <setting> <ac|dc>]\n"
            "                                        lifts that refusal, or every one; a\n"
            "                                        removed scheme's go with it\n"
            "  drop <scheme> <setting>               the scheme no longer carries the\n"
            "                                        setting, on mains and battery alike,\n"
            "                                        as a scheme of a platform without it:\n"
            "                                        every program's reads and writes of it\n"
            "                                        there answer 2 (file not found), and\n"
            "                                        activating the scheme (at once, for the\n"
            "                                        active one) puts none of it into\n"
            "                                        effect; list shows it as not carried,\n"
            "                                        dump gives it as a line:\n"
            "                                        drop <GUID> <setting>; reset brings it\n"
            "                                        back\n"
            "  policy <setting> <ac|dc> <value>      a Windows policy fixes that setting for\n"
            "                                        mains (ac) or battery (dc) at the value:\n"
            "                                        every program's PowerSettingAccessCheck\n"
            "                                        of it answers 1260 (disabled by policy),\n"
            "                                        and the value is in effect whatever the\n"
            "                                        schemes store; list shows the policies,\n"
            "                                        dump gives them as lines:\n"
            "                                        policy <setting> <ac|dc> <number>\n"
            "  policy --clear [<setting> <ac|dc>]    lifts that policy, or every one\n"
            "  source <ac|dc|ups>                    the machine runs on mains, battery or a\n"
            "                                        short-term source such as a UPS (reset:\n"
            "                                        mains); list and dump show it\n"
            "  suspend, resume                       the machine sleeps, and wakes again\n"
            "  --help, -h, /?, help                  this text\n"
            "\n"
            "Every program that registered for power notifications (ksidle.ax while it holds)\n"
            "hears of each activation, also of the scheme active already, of the power source\n"
            "and of suspend and resume at once.\n"
            "\n"
            "<scheme> is a GUID (with or without braces) or a friendly name, in any case.\n") +
        SettingsText() +
        "\n"
        "Exit codes: 0 done, 1 failed, 2 bad command line, 3 no simulated machine here.\n";
    return text.c_str();
}

} // namespace ksidle::simpower
