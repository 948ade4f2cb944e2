#include "hold_program.h"

namespace ksidle::simmachine {

ProgramResult Hold(const std::vector<std::wstring>& args) {
    return RunProgram(BinPath(L"ksidle-hold.exe"), args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
        lines.push_back(text.substr(from, to - from));
    return lines;
}

bool HasErrorWithText(const std::string& text) {
    const std::size_t at = text.find(": error ");
    if (at == std::string::npos)
        return false;
    const std::size_t after = text.find_first_not_of("0123456789", at + 8);
    return after != std::string::npos && text.compare(after, 2, " (") == 0 &&
           text.compare(after, 3, " ()") != 0;
}

WatchedHold::WatchedHold()
    : WatchedProgram(BinPath(L"ksidle-hold.exe"), {L"--module", BinPath(L"ksidle.ax")}) {}

} // namespace ksidle::simmachine
