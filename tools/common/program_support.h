#pragma once

#include "unique_resource.h"

#include <windows.h>

#include <string>
#include <vector>

// Plumbing that the programs here need (the tools, the tests and the benchmark), so that each
// does not grow its own copy. Nothing of it goes into the module.
namespace ksidle::tools {

// The arguments after the program name.
std::vector<std::wstring> CommandLineArguments();

// Printable ASCII as it is and '?' for anything else: safe to echo back what a user typed.
std::string PrintableAscii(const std::wstring& text);

// "0x80004005"
std::string HresultText(HRESULT hr);

// The system's text for an error, without the final full stop and with `insert` for its %1 (as
// in "%1 is not a valid Win32 application"); empty when it has none.
std::string SystemText(DWORD code, const std::wstring& insert);

// "error 126 (The specified module could not be found)", "the module" for the text's %1
std::string ErrorCodeText(DWORD code);

// Ordinal comparison ignoring case, as command words and scheme names are matched.
bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b);

// Points a predefined key (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, ...) of this process at a fresh,
// empty key HKEY_CURRENT_USER\<path> while it lives, and deletes that key afterwards, so that the
// machine's own keys are neither read nor changed. Not volatile: keys made below it may be
// lasting ones. Throws std::runtime_error naming the failed call and its error; then nothing is
// overridden and nothing is left behind.
class PredefinedKeyOverride {
public:
    PredefinedKeyOverride(HKEY predefined, std::wstring path);
    ~PredefinedKeyOverride();
    PredefinedKeyOverride(const PredefinedKeyOverride&) = delete;
    PredefinedKeyOverride& operator=(const PredefinedKeyOverride&) = delete;

    HKEY root() const { return m_root.get(); } // the key standing in for the predefined one
    const std::wstring& path() const { return m_path; } // its path below HKEY_CURRENT_USER

    // Points the predefined key back at the real one (the destructor does it otherwise).
    LONG Restore();

private:
    void Discard();

    HKEY m_predefined;
    std::wstring m_path;
    UniqueRegKey m_root;
    bool m_overridden = false;
};

// "1.0.0": the version the running program's version resource carries (major.minor.build);
// empty when it carries none.
std::string ProgramVersion();

// The standard output or error of a windowless program: the handle it was started with when that
// leads somewhere (a pipe, a file), else the console of the program that started it (a command
// prompt), attached on first use; null when there is neither.
enum class StarterStream { Output, Error };
HANDLE StarterHandle(StarterStream stream);

// Writes `text` to StarterHandle(stream), if any.
void WriteToStarter(StarterStream stream, const std::string& text);

// A new unnamed auto-reset (or manual-reset) event; throws std::runtime_error when none can be
// had.
UniqueHandle NewEvent(bool manualReset = false);

} // namespace ksidle::tools
