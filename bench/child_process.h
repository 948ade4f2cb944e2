#pragma once

#include "unique_resource.h"

#include <windows.h>

#include <string>

// This program again, as a child process with its own arguments and its standard output on a
// pipe of ours: what it reports comes back as text.
namespace ksidle::bench {

class ChildProcess {
public:
    // Throws std::runtime_error when it cannot start.
    explicit ChildProcess(const std::wstring& arguments);
    // Ends a child still running: only on an error path, where one left behind would go on
    // holding.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&&) noexcept = default;

    // Waits for the end and returns what the child wrote; throws std::runtime_error when it
    // failed.
    std::string Finish();

private:
    UniqueHandle CreateOutputPipe();
    std::string ReadReport() const;

    UniqueHandle m_output;
    UniqueHandle m_process;
};

} // namespace ksidle::bench
