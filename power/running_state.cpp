#include "running_state.h"

#include "holder_identity.h"
#include "process_runs.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ksidle {
namespace {

constexpr DWORD kTableSize = static_cast<DWORD>(kRunningSlotCount * sizeof(RunningStateSlot));

// A write takes moments: a slot still odd after these spins is looked at a few more times, with
// sleeps that let a writer that was descheduled finish, unless its writer is no more.
constexpr int kSpinLooks = 64;
constexpr int kSleepLooks = 20;

RunningStateSlot* Slots(const UniqueMappedView& view) {
    return static_cast<RunningStateSlot*>(view.get());
}

enum class SlotRead {
    Free,
    Taken,
    Abandoned,    // left half-written by a process that is no more (the writer's id in the note)
    BeingWritten, // by a process that runs, all through the looks
};

// A copy of the slot as its owner last wrote it, unless it is being written all through the
// looks.
SlotRead ReadSlot(const RunningStateSlot& slot, RunningStateNote& note) {
    for (int look = 0; look < kSpinLooks + kSleepLooks; ++look) {
        if (look == kSpinLooks) {
            const LONG writer = slot.processId;
            if (writer == 0 || !ProcessIdRuns(static_cast<DWORD>(writer))) {
                note = RunningStateNote{};
                note.process.processId = static_cast<DWORD>(writer);
                return SlotRead::Abandoned;
            }
        }
        if (look >= kSpinLooks)
            Sleep(1);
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
            return note.process.processId != 0 ? SlotRead::Taken : SlotRead::Free;
    }
    return SlotRead::BeingWritten;
}

// The owner that a slot may be taken from (0 for a free one); nothing while its owner may still
// use it. Only an owner writes its slot, so one left half-written by an owner that is no more is
// free again.
std::optional<LONG> TakeableFrom(const RunningStateSlot& slot) {
    RunningStateNote owner;
    switch (ReadSlot(slot, owner)) {
    case SlotRead::Free:
        return 0;
    case SlotRead::Taken:
        if (ProcessRuns(owner.process))
            return std::nullopt;
        return static_cast<LONG>(owner.process.processId);
    case SlotRead::Abandoned:
        return static_cast<LONG>(owner.process.processId);
    case SlotRead::BeingWritten:
        break;
    }
    return std::nullopt;
}

} // namespace

RunningStateBoard::RunningStateBoard() {
    m_section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kTableSize,
                                       kRunningTableName));
    if (m_section)
        m_view.reset(MapViewOfFile(m_section.get(), FILE_MAP_WRITE, 0, 0, kTableSize));
    if (!m_view)
        return;
    const HolderEntry self = CurrentHolderEntry({});
    const LONG pid = static_cast<LONG>(self.id.processId);
    RunningStateSlot* const slots = Slots(m_view);
    for (std::size_t i = 0; i < kRunningSlotCount && m_slot == nullptr; ++i) {
        RunningStateSlot& slot = slots[i];
        // A slot of a process that has ended is free again.
        const std::optional<LONG> expected = TakeableFrom(slot);
        if (expected && InterlockedCompareExchange(&slot.processId, pid, *expected) == *expected)
            m_slot = &slot;
    }
    if (m_slot == nullptr)
        return;
    // A write that the last owner left half done ends here, before this one's own.
    if (m_slot->version % 2 != 0)
        InterlockedIncrement(&m_slot->version);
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
    const UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, kRunningTableName));
    if (!section)
        return notes;
    const UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, kTableSize));
    if (!view)
        return notes;
    const RunningStateSlot* const slots = Slots(view);
    for (std::size_t i = 0; i < kRunningSlotCount; ++i) {
        RunningStateNote note;
        if (ReadSlot(slots[i], note) == SlotRead::Taken && ProcessRuns(note.process))
            notes.push_back(note);
    }
    std::sort(notes.begin(), notes.end(), [](const RunningStateNote& a, const RunningStateNote& b) {
        return a.process.processId < b.process.processId;
    });
    return notes;
}

} // namespace ksidle
