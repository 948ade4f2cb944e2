#pragma once

#include "programs.h"

#include "hold_options.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// ksidle-hold run as a user runs it on the simulated machine, and what it prints read as the
// user reads it.
namespace ksidle::simmachine {

// ksidle-hold's own exit codes as a process's exit code reads them (ksidle-recover's are the same
// where they meet).
constexpr DWORD kRestored = hold::kExitRestored;
constexpr DWORD kNotRestored = hold::kExitNotRestored;
constexpr DWORD kUsage = hold::kExitUsage;
constexpr DWORD kModuleMissing = hold::kExitModuleMissing;
constexpr DWORD kNotRegistered = hold::kExitNotRegistered;
constexpr DWORD kJournalUnusable = hold::kExitJournalUnusable;
constexpr DWORD kStillHeld = hold::kExitStillHeld;
constexpr DWORD kRecoveryDue = hold::kExitRecoveryDue;
constexpr DWORD kValueNotUsed = hold::kExitValueNotUsed;

// ksidle-hold with these arguments, to its end.
ProgramResult Hold(const std::vector<std::wstring>& args);

bool Contains(const std::string& text, const std::string& part);
std::size_t CountOf(const std::string& text, const std::string& part);
std::vector<std::string> LinesOf(const std::string& text);

// "error 126 (...)": the loader's number with the system's text for it.
bool HasErrorWithText(const std::string& text);

// ksidle-hold holding the module's plug-in until the test presses Enter.
class WatchedHold : public WatchedProgram {
public:
    WatchedHold();
    // By default the module holds once the plug-in is created.
    bool Holding() { return WaitForOutput("plug-in created"); }
};

} // namespace ksidle::simmachine
