#include "hold_board.h"

#include "holder_identity.h"
#include "process_runs.h"

#include <algorithm>
#include <iterator>

namespace ksidle {
namespace {

constexpr DWORD kTableSize = static_cast<DWORD>(kHoldBoardSlotCount * sizeof(HoldBoardSlot));
// A write takes moments: a reader looks a few times, with a sleep between the later looks.
constexpr int kSpinLooks = 64;
constexpr int kSleepLooks = 20;
constexpr ULONGLONG kFiletimeUnitsPerMs = 10000;

ULONGLONG FiletimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

HoldBoardSlot* Slots(const UniqueMappedView& view) {
    return static_cast<HoldBoardSlot*>(view.get());
}

// A copy of the slot as its owner last wrote it; false while it is being written all through
// the looks.
bool ReadSlot(const HoldBoardSlot& slot, HoldBoardSlot& copy) {
    for (int look = 0; look < kSpinLooks + kSleepLooks; ++look) {
        if (look >= kSpinLooks)
            Sleep(1);
        const LONG before = slot.version;
        MemoryBarrier();
        if (before % 2 != 0)
            continue;
        copy.creationTime = slot.creationTime;
        copy.firstAt = slot.firstAt;
        copy.lastAt = slot.lastAt;
        copy.processId = slot.processId;
        copy.scheme = slot.scheme;
        copy.shown = slot.shown;
        copy.value = slot.value;
        copy.keptAt = slot.keptAt;
        copy.times = slot.times;
        std::copy(std::begin(slot.program), std::end(slot.program), std::begin(copy.program));
        MemoryBarrier();
        if (slot.version == before)
            return true;
    }
    return false;
}

// Whether a slot may be taken: free, or left by a process that has ended (whatever it left).
bool Takeable(const HoldBoardSlot& slot, LONG& owner) {
    owner = slot.processId;
    if (owner == 0)
        return true;
    HoldBoardSlot copy{};
    // Odd all through the looks: a write that its owner never finished, if it is no more.
    if (!ReadSlot(slot, copy))
        return !ProcessIdRuns(static_cast<DWORD>(owner));
    return copy.processId == owner &&
           !ProcessRuns(HolderId{static_cast<DWORD>(owner), copy.creationTime});
}

} // namespace

HoldBoard::~HoldBoard() {
    if (m_slot != nullptr)
        InterlockedExchange(&m_slot->processId, 0);
}

bool HoldBoard::TakeSlot() {
    if (m_slot != nullptr)
        return true;
    if (!m_section)
        m_section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           kTableSize, kHoldBoardName));
    if (m_section && !m_view)
        m_view.reset(MapViewOfFile(m_section.get(), FILE_MAP_WRITE, 0, 0, kTableSize));
    if (!m_view)
        return false;
    const HolderEntry self = CurrentHolderEntry({});
    const LONG pid = static_cast<LONG>(self.id.processId);
    HoldBoardSlot* const slots = Slots(m_view);
    for (std::size_t i = 0; i < kHoldBoardSlotCount && m_slot == nullptr; ++i) {
        LONG owner = 0;
        if (Takeable(slots[i], owner) &&
            InterlockedCompareExchange(&slots[i].processId, pid, owner) == owner)
            m_slot = &slots[i];
    }
    if (m_slot == nullptr)
        return false;
    // A write that the last owner left half done ends here, before this one's own.
    if (m_slot->version % 2 != 0)
        InterlockedIncrement(&m_slot->version);
    InterlockedIncrement(&m_slot->version);
    m_slot->creationTime = self.id.creationTime;
    m_slot->shown = 0;
    const std::size_t length = std::min(self.program.size(), std::size(m_slot->program) - 1);
    std::copy_n(self.program.data(), length, m_slot->program);
    m_slot->program[length] = L'\0';
    InterlockedIncrement(&m_slot->version);
    return true;
}

void HoldBoard::Show(const GUID& scheme, const ChangedBack& fight, ULONGLONG firstAt,
                     ULONGLONG lastAt) {
    if (!TakeSlot())
        return;
    InterlockedIncrement(&m_slot->version);
    m_slot->scheme = scheme;
    m_slot->value = static_cast<DWORD>(fight.value);
    m_slot->keptAt = fight.keptAt;
    m_slot->times = fight.times;
    m_slot->firstAt = firstAt;
    m_slot->lastAt = lastAt;
    m_slot->shown = 1;
    InterlockedIncrement(&m_slot->version);
}

void HoldBoard::Clear() {
    if (m_slot == nullptr)
        return;
    InterlockedIncrement(&m_slot->version);
    m_slot->shown = 0;
    InterlockedIncrement(&m_slot->version);
}

std::vector<FightNote> ReadLastingFights() {
    std::vector<FightNote> notes;
    const UniqueHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, kHoldBoardName));
    if (!section)
        return notes;
    const UniqueMappedView view(MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, kTableSize));
    if (!view)
        return notes;
    const ULONGLONG now = FiletimeNow();
    const HoldBoardSlot* const slots = Slots(view);
    for (std::size_t i = 0; i < kHoldBoardSlotCount; ++i) {
        HoldBoardSlot copy{};
        if (!ReadSlot(slots[i], copy) || copy.processId == 0 || copy.shown == 0 ||
            copy.value >= kSchemeValueCount ||
            now > copy.lastAt + kFightWindowMs * kFiletimeUnitsPerMs)
            continue;
        FightNote note;
        note.process = HolderId{static_cast<DWORD>(copy.processId), copy.creationTime};
        if (!ProcessRuns(note.process))
            continue;
        const auto end = std::find(std::begin(copy.program), std::end(copy.program), L'\0');
        note.program.assign(std::begin(copy.program), end);
        note.scheme = copy.scheme;
        note.value = copy.value;
        note.keptAt = copy.keptAt;
        note.times = copy.times;
        note.firstAt = copy.firstAt;
        note.lastAt = copy.lastAt;
        notes.push_back(note);
    }
    std::sort(notes.begin(), notes.end(), [](const FightNote& a, const FightNote& b) {
        return a.process.processId < b.process.processId;
    });
    return notes;
}

} // namespace ksidle
