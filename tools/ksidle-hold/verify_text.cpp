#include "verify_text.h"

#include "pwr_manager_tool.h"

#include <cstdio>

namespace ksidle::hold {

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string SchemeName(const PowerReader& reader, const GUID& scheme) {
    const std::string name = reader.FriendlyName(scheme);
    return name.empty() ? PwrManagerTool::FormatGuid(scheme) : name;
}

} // namespace ksidle::hold
