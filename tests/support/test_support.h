#pragma once

#include "program_support.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace ksidle::test {

// Collects every text handed to PwrTrace while it lives.
class TraceRecorder {
public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    std::vector<std::string> Texts() const;
    void Clear();

private:
    static void Observe(const char* text);
    mutable std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// Points HKEY_LOCAL_MACHINE (or another predefined key) of this process at a fresh, empty key
// below HKEY_CURRENT_USER for its lifetime, and deletes that key afterwards. When the key cannot
// be created or the override set, the constructor adds a test failure naming the error and
// throws std::runtime_error, which ends the test before it touches the real key.
class RegistryOverride {
public:
    explicit RegistryOverride(HKEY predefined = HKEY_LOCAL_MACHINE);
    ~RegistryOverride();
    RegistryOverride(const RegistryOverride&) = delete;
    RegistryOverride& operator=(const RegistryOverride&) = delete;

    HKEY root() const { return m_override.root(); }                // the stand-in for `predefined`
    const std::wstring& path() const { return m_override.path(); } // below HKEY_CURRENT_USER

private:
    tools::PredefinedKeyOverride m_override;
};

// Sets key's permissions to deny rights to this process's user, and grant everyone all else;
// false when they cannot be set. Handles already open keep what they were granted.
bool DenyToThisUser(HKEY key, REGSAM rights);

// Waits until no module of this base name (as "PowrProf.dll", without case) but `keep` is loaded
// in this process; false when one still is after patienceMs. A copy of a library that a thread
// about to end still holds would otherwise be the one a load by that name finds.
bool AwaitOnlyModuleNamed(const wchar_t* baseName, HMODULE keep, DWORD patienceMs);

} // namespace ksidle::test
