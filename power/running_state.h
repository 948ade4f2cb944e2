#pragma once

#include "hold_record.h"
#include "unique_resource.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// What each process that holds only while a plug-in runs is doing, for the user to see (ksidle-hold
// --status): one slot per process in a small table that the user's processes share in memory
// while any of them has it open, so nothing of it stays behind. Only the running plug-ins' own
// thread writes a process's slot, never a notification.
namespace ksidle {

enum class RunningState : DWORD {
    NothingRuns = 0, // no plug-in runs: nothing is held
    Holding = 1,     // a plug-in runs, and the hold is in place
    InDelay = 2,     // none runs any more; the hold ends at releaseAt unless one runs again
};

struct RunningStateNote {
    HolderId process;
    std::wstring program;
    RunningState state = RunningState::NothingRuns;
    ULONGLONG releaseAt = 0; // InDelay: FILETIME, UTC
};

// The table: kRunningSlotCount slots in a section of this name, the same layout for 32-bit and
// 64-bit processes (fixed sizes, each field at its natural alignment).
constexpr wchar_t kRunningTableName[] = L"Local\\Ambrel.IDLE_Monitor.Running";
constexpr std::size_t kRunningSlotCount = 64;

struct RunningStateSlot {
    ULONGLONG creationTime;
    ULONGLONG releaseAt;
    volatile LONG processId; // 0: free
    DWORD state;
    // Odd while the owner writes: a reader that sees it odd, or changed, reads again. One left
    // odd is a write that its owner never finished (killed in between).
    volatile LONG version;
    DWORD reserved;
    wchar_t program[64];
};
static_assert(sizeof(RunningStateSlot) == 160, "the layout both architectures share");

// This process's slot while it lives: taken at construction (a free one, or one of a process
// that has ended, whatever state it left it in), given up at destruction. Without a table or a
// slot, Show does nothing: the slot is for reading, and nothing depends on it.
class RunningStateBoard {
public:
    RunningStateBoard();
    ~RunningStateBoard();
    RunningStateBoard(const RunningStateBoard&) = delete;
    RunningStateBoard& operator=(const RunningStateBoard&) = delete;

    void Show(RunningState state, ULONGLONG releaseAt);

private:
    UniqueHandle m_section;
    UniqueMappedView m_view;
    RunningStateSlot* m_slot = nullptr;
};

// The processes in the table that still run, ordered by process id. A slot that its owner is
// writing is read again a few times at most; one still being written then is left out of this
// look.
std::vector<RunningStateNote> ReadRunningStates();

} // namespace ksidle
