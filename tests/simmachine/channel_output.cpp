#include "channel_output.h"

#include "unique_resource.h"

#include <windows.h>

namespace ksidle::simmachine {

ChannelOutput::ChannelOutput() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"KSIDLE_STDERR_FILE", path, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        m_path = path;
    Since();
}

std::string ChannelOutput::Since() {
    std::string all;
    const UniqueFileHandle file(CreateFileW(m_path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    if (!file)
        return all;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        all.append(buffer, read);
    const std::string fresh = all.size() > m_seen ? all.substr(m_seen) : std::string();
    m_seen = all.size();
    return fresh;
}

} // namespace ksidle::simmachine
