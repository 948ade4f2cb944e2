#pragma once

#include "changed_back.h"
#include "hold_record.h"
#include "unique_resource.h"

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// What defeats a process's hold while it lasts, for the user to see (ksidle-hold --status): a
// value of the held scheme that another program keeps setting back. One slot per holding
// process that has something to show, in a small table that the user's processes share in
// memory while any of them has it open, so nothing of it stays behind. Only the monitor thread of
// a process writes its slot.
namespace ksidle {

struct FightNote {
    HolderId process;
    std::wstring program;
    GUID scheme{};
    std::size_t value = 0; // which of the ten
    DWORD keptAt = 0;      // what it keeps being set to
    DWORD times = 0;       // how often it was set back since the fight began
    ULONGLONG firstAt = 0; // FILETIME, UTC: the first change back and the last
    ULONGLONG lastAt = 0;
};

// kHoldBoardSlotCount slots in a section of this name, the same layout for 32-bit and 64-bit
// processes (fixed sizes, each field at its natural alignment).
constexpr wchar_t kHoldBoardName[] = L"Local\\Ambrel.IDLE_Monitor.Fights";
constexpr std::size_t kHoldBoardSlotCount = 64;

struct HoldBoardSlot {
    ULONGLONG creationTime;
    ULONGLONG firstAt;
    ULONGLONG lastAt;
    volatile LONG processId; // 0: free
    // Odd while the owner writes: a reader that sees it odd, or changed, reads again.
    volatile LONG version;
    GUID scheme;
    DWORD shown; // 1 while a fight is shown
    DWORD value;
    DWORD keptAt;
    DWORD times;
    wchar_t program[32];
};
static_assert(sizeof(HoldBoardSlot) == 128, "the layout both architectures share");

// This process's slot, taken at the first Show (a free one, or one of a process that has ended)
// and given up at destruction. Without a table or a free slot nothing is shown: the slot is for
// reading, and nothing depends on it.
class HoldBoard {
public:
    HoldBoard() = default;
    ~HoldBoard();
    HoldBoard(const HoldBoard&) = delete;
    HoldBoard& operator=(const HoldBoard&) = delete;

    // firstAt and lastAt: FILETIME, UTC.
    void Show(const GUID& scheme, const ChangedBack& fight, ULONGLONG firstAt, ULONGLONG lastAt);
    // Nothing to show any more: the hold of the scheme ended.
    void Clear();

private:
    bool TakeSlot();

    UniqueHandle m_section;
    UniqueMappedView m_view;
    HoldBoardSlot* m_slot = nullptr;
};

// The fights that last now (the last change back less than ten minutes ago) in processes that
// still run, ordered by process id. A slot that its owner is writing all through a few looks is
// left out of this look.
std::vector<FightNote> ReadLastingFights();

} // namespace ksidle
