#pragma once

#include "configuration.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// Which programs' plug-ins hold: two lists of program file names, each a subkey of the
// configuration key and of the policy key with one REG_SZ per program, as an administrative
// template's list element writes them (values named 1, 2, 3...: the data names the program,
// not the value's name). Decided once per first plug-in of a process, before anything else of
// the hold, from the process's own file name.
namespace ksidle {

enum ProgramList : std::size_t { kHoldPrograms, kNeverHoldPrograms, kProgramListCount };

struct ProgramListInfo {
    const wchar_t* subkey; // below the configuration key and below the policy key
    const char* title;     // as ksidle-hold names the list (docs/ksidle-hold.md)
};

constexpr std::array<ProgramListInfo, kProgramListCount> kProgramLists = {{
    // With any entry, only the programs it names hold.
    {L"HoldPrograms", "programs that hold"},
    // The programs it names never hold, whatever the other list says.
    {L"NeverHoldPrograms", "programs that never hold"},
}};

// A value of a list's subkey that names no program: another type than REG_SZ, or an empty text.
struct ProgramEntryNotUsed {
    std::wstring valueName;
    DWORD type = REG_NONE;
    DWORD size = 0;

    bool Empty() const { return type == REG_SZ; }
};

// One list's subkey, below one of the two keys, as read.
struct ProgramListKey {
    KeyFinding finding = KeyFinding::Missing;
    LSTATUS status = ERROR_SUCCESS;    // Unreadable: the open's or the enumeration's error
    std::vector<std::wstring> entries; // the programs, as stored, in the key's order
    std::vector<ProgramEntryNotUsed> notUsed;
};

// Where the list that counts comes from: the policy's subkey when it has an entry, else the
// configuration key's when it has one. An empty list restricts nobody, and one that cannot be
// read counts as none, so neither takes the place of the other key's list.
enum class ListOrigin { None, ConfigurationKey, Policy };

struct ProgramListReading {
    ProgramListKey configuration;
    ProgramListKey policy;
    ListOrigin origin = ListOrigin::None;

    // The entries that count; none for ListOrigin::None.
    const std::vector<std::wstring>& Entries() const;
};

// In the order of kProgramLists.
using ProgramLists = std::array<ProgramListReading, kProgramListCount>;

// Reads both lists from both keys (four opens, which fail when the subkeys are not there);
// writes nothing.
ProgramLists ReadProgramLists();

// Why a program holds or not, in the order of precedence.
enum class ProgramRule {
    InNeverList,    // does not hold, whatever the other list says
    InHoldList,     // holds
    NotInHoldList,  // does not hold: a list of programs that hold is in force without it
    NotInNeverList, // holds: only a list of programs that never hold is in force
    NoList,         // holds: neither list has an entry
};

struct ProgramDecision {
    bool holds = true;
    ProgramRule rule = ProgramRule::NoList;
};

// Whether the plug-ins of the program with this file name hold. An entry given with a folder
// counts by its file name; names compare without case.
ProgramDecision DecideProgram(const ProgramLists& lists, const std::wstring& program);

// "obs64.exe" of "C:\Program Files\obs-studio\bin\64bit\obs64.exe"; the text itself when it has
// no folder.
std::wstring FileNamePart(const std::wstring& path);

// This process's own file name; empty when the system cannot tell it.
std::wstring ThisProgramName();

} // namespace ksidle
