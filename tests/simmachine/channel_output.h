#pragma once

#include <cstddef>
#include <string>

namespace ksidle::simmachine {

// What the programs this one starts printed on Wine's debug channels since the last call: they
// write to this program's Unix standard error, which with_stderr_file.sh sends to a file.
class ChannelOutput {
public:
    ChannelOutput();
    // Whether the test runs under with_stderr_file.sh.
    bool Available() const { return !m_path.empty(); }

    std::string Since();

private:
    std::wstring m_path;
    std::size_t m_seen = 0;
};

} // namespace ksidle::simmachine
