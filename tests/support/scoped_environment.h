#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace ksidle::test {

// Sets an environment variable of this process, and so of the programs it starts, while it
// lives; then puts back what it was (WINEDEBUG, say), or removes it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value) : m_name(name) {
        wchar_t before[1024] = {};
        const DWORD length = GetEnvironmentVariableW(name, before, 1024);
        if (length > 0 && length < 1024)
            m_before = std::wstring(before, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnvironment() {
        SetEnvironmentVariableW(m_name, m_before ? m_before->c_str() : nullptr);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const wchar_t* m_name;
    std::optional<std::wstring> m_before;
};

} // namespace ksidle::test
