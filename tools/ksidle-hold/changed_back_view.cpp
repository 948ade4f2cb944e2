#include "changed_back_view.h"

#include "journal_view.h"

#include "hold_board.h"
#include "holder_identity.h"
#include "pwr_manager_tool.h"
#include "text.h"

namespace ksidle::hold {
namespace {

std::string SchemeText(const PowerReader& reader, const GUID& scheme) {
    const std::string guid = PwrManagerTool::FormatGuid(scheme);
    const std::string name = reader.FriendlyName(scheme);
    return name.empty() ? guid : name + " " + guid;
}

// "AC idle disable of Balanced {...}"
std::string ValueText(const PowerReader& reader, const FightNote& note) {
    return ValueLabel(note.value) + " of " + SchemeText(reader, note.scheme);
}

// "4 times since 2024-05-01 12:00:01, last at 2024-05-01 12:00:09"
std::string HowOftenText(const FightNote& note) {
    return std::to_string(note.times) + " times since " + LocalTimeText(note.firstAt) +
           ", last at " + LocalTimeText(note.lastAt);
}

} // namespace

void PrintValuesChangedBack(std::FILE* out, const PowerReader& reader) {
    const std::vector<FightNote> notes = ReadLastingFights();
    if (notes.empty())
        return;
    std::fprintf(out, "\nvalues that another program keeps setting back:\n");
    for (const FightNote& note : notes)
        std::fprintf(out, "  %s: set back to %lu, %s; process %lu (%s) writes it again each time\n",
                     ValueText(reader, note).c_str(), static_cast<unsigned long>(note.keptAt),
                     HowOftenText(note).c_str(), static_cast<unsigned long>(note.process.processId),
                     Utf8(note.program).c_str());
}

std::vector<std::string> OwnValuesChangedBack(const PowerReader& reader) {
    std::vector<std::string> findings;
    const HolderId self = CurrentHolder();
    for (const FightNote& note : ReadLastingFights())
        if (note.process == self)
            findings.push_back("another program keeps setting " + ValueText(reader, note) +
                               " back to " + std::to_string(note.keptAt) + " (" +
                               HowOftenText(note) + ")");
    return findings;
}

} // namespace ksidle::hold
