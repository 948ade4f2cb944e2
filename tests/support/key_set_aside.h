#pragma once

#include <windows.h>

#include <string>

namespace ksidle::test {

// Moves a registry key aside while it lives (below HKEY_CURRENT_USER, one key for both views) and
// puts it back afterwards, so that a case may write the key as it likes and leaves the machine's
// own as it was. Opened in this process's view, which is the view of the tool it runs.
class KeySetAside {
public:
    KeySetAside(HKEY root, std::wstring path);
    ~KeySetAside();
    KeySetAside(const KeySetAside&) = delete;
    KeySetAside& operator=(const KeySetAside&) = delete;

    bool ok() const { return !m_hadKey || m_ok; }
    const std::wstring& path() const { return m_path; }

private:
    static inline int s_count = 0; // one saved copy per key set aside

    HKEY m_root;
    std::wstring m_path;
    std::wstring m_saved;
    bool m_hadKey = false;
    bool m_ok = false;
};

} // namespace ksidle::test
