#include "running_state.h"

#include "holder_identity.h"

#include <algorithm>
#include <cstring>

namespace ksidle {

// One process's slot. The same layout for 32-bit and 64-bit processes: fixed sizes, each field
// at its natural alignment.
struct RunningStateSlot {
    ULONGLONG creationTime;
    ULONGLONG releaseAt;
    volatile LONG processId; // 0: free
    DWORD state;
    // Odd while the owner writes: a reader that sees it odd, or changed, reads again.
    volatile LONG version;
    DWORD reserved;
    wchar_t program[64];
};
static_assert(sizeof(RunningStateSlot) == 160, "the layout both architectures share");

namespace {

constexpr wchar_t kTableName[] = L"Local\\Ambrel.IDLE_Monitor.Running";
constexpr std::size_t kSlotCount = 64;
constexpr DWORD kTableSize = static_cast<DWORD>(kSlotCount * sizeof(RunningStateSlot));

bool ProcessRuns(const HolderId& process) {
    const UniqueHandle handle(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.processId));
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    if (!handle || !GetProcessTimes(handle.get(), &created, &exited, &kernel, &user) ||
        !GetExitCodeProcess(handle.get(), &code))
        return false;
    const ULONGLONG creation =
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return creation == process.creationTime && code == STILL_ACTIVE;
}

RunningStateSlot* Slots(const UniqueMappedView& view) {
    return static_cast<RunningStateSlot*>(view.get());
}

// A copy of the slot as its owner last wrote it; false for a free slot.
bool ReadSlot(const RunningStateSlot& slot, RunningStateNote& note) {
    for (;;) {
        // Plain reads: a reader's view may be read-only.
        const LONG before = slot.version;
        MemoryBarrier();
        if (before % 2 != 0) {
            YieldProcessor();
            continue;
        }
        note.process.processId = static_cast<DWORD>(slot.processId);
        note.process.creationTime = slot.creationTime;
        note.state = static_cast<RunningState>(slot.state);
        note.releaseAt = slot.releaseAt;
        const wchar_t* const end =
            std::find(std::begin(slot.program), std::end(slot.program), L'\0');
        note.program.assign(std::begin(slot.program), end);
        MemoryBarrier();
        if (slot.version == before)
            return note.process.processId != 0;
    }
}

} // namespace

RunningStateBoard::RunningStateBoard() {
    m_section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTableSize,
                                       kTableName));
    if (m_section)
        m_view.reset(MapViewOfFile(m_section.get(), FILE_MAP_WRITE, 0, 0, kTableSize));
    if (!m_view)
        return;
    const HolderEntry self = CurrentHolderEntry({});
    const LONG pid = static_cast<LONG>(self.id.processId);
    RunningStateSlot* const slots = Slots(m_view);
    for (std::size_t i = 0; i < kSlotCount && m_slot == nullptr; ++i) {
        RunningStateSlot& slot = slots[i];
        RunningStateNote owner;
        const bool taken = ReadSlot(slot, owner);
        // A slot of a process that has ended is free again.
        const LONG expected = taken ? static_cast<LONG>(owner.process.processId) : 0;
        if (taken && ProcessRuns(owner.process))
            continue;
        if (InterlockedCompareExchange(&slot.processId, pid, expected) == expected)
            m_slot = &slot;
    }
    if (m_slot == nullptr)
        return;
    InterlockedIncrement(&m_slot->version);
    m_slot->creationTime = self.id.creationTime;
    const std::size_t length = std::min(self.program.size(), std::size(m_slot->program) - 1);
    std::copy_n(self.program.data(), length, m_slot->program);
    m_slot->program[length] = L'\0';
    m_slot->state = static_cast<DWORD>(RunningState::NothingRuns);
    m_slot->releaseAt = 0;
    InterlockedIncrement(&m_slot->version);
}

RunningStateBoard::~RunningStateBoard() {
    if (m_slot != nullptr)
        InterlockedExchange(&m_slot->processId, 0);
}

void RunningStateBoard::Show(RunningState state, ULONGLONG releaseAt) {
    if (m_slot == nullptr)
        return;
    InterlockedIncrement(&m_slot->version);
    m_slot->state = static_cast<DWORD>(state);
    m_slot->releaseAt = releaseAt;
    InterlockedIncrement(&m_slot->version);
}

std::vector<RunningStateNote> ReadRunningStates() {
    std::vector<RunningStateNote> notes;
    const UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, kTableName));
    if (!section)
        return notes;
    const UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, kTableSize));
    if (!view)
        return notes;
    const RunningStateSlot* const slots = Slots(view);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        RunningStateNote note;
        if (ReadSlot(slots[i], note) && ProcessRuns(note.process))
            notes.push_back(note);
    }
    std::sort(notes.begin(), notes.end(), [](const RunningStateNote& a, const RunningStateNote& b) {
        return a.process.processId < b.process.processId;
    });
    return notes;
}

} // namespace ksidle
