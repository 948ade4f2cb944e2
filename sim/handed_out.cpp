// The GUIDs that PowerGetActiveScheme hands out, and which of them the caller still holds.
//
// The caller gives a block back with LocalFree, which the library never sees. What it can see
// is the process heap, through its own bookkeeping: a walk over the heap lists the blocks in
// use, and a block given back is not among them. Once the heap has handed the address out
// again, the block there is another owner's: it is of another size, or no longer holds this
// block's GUID, mark and serial (freeing it wrote the heap's links over its first bytes, where
// the GUID is). Only the blocks that the walk lists in use are read, and the heap is locked
// meanwhile so that none is freed between the walk and the read: a pointer that may have been
// freed is never validated or read. Only an owner that got the same address with exactly this
// size and wrote these very bytes into it would pass for the block still held.
#include "handed_out.h"

#include "exclusive_lock.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace ksidle::sim {
namespace {

// The GUID first, as the caller reads it; behind it a mark and the block's serial. An unusual
// size (44 bytes) makes another owner of the same address with the same size unlikely.
struct ActiveSchemeBlock {
    GUID scheme;
    char mark[24];
    DWORD serial;
};
static_assert(sizeof(ActiveSchemeBlock) == 44, "no padding in the block");

constexpr char kMark[sizeof ActiveSchemeBlock::mark] = "ksidle sim: handed out";

struct HandedOut {
    const ActiveSchemeBlock* block;
    GUID scheme;
    DWORD serial;
    bool seen; // in use at the last walk, with its GUID, mark and serial
};

// A walk costs time in proportion to the whole heap: a hand-out walks only once the list has
// grown this much, or doubled, since the last walk, so that the monitor's calls stay cheap.
constexpr std::size_t kMinimumBeforeWalk = 256;

// A lock of its own: the entry points do their work under the state lock, which is not
// reentrant.
SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<HandedOut> g_handedOut;
std::size_t g_walkAt = kMinimumBeforeWalk;
DWORD g_lastSerial = 0;

bool ByAddress(const HandedOut& a, const HandedOut& b) {
    return std::less<const ActiveSchemeBlock*>()(a.block, b.block);
}

// Marks the entry for a block in use at `data` with `size` bytes; nothing else is read. The
// list is sorted by address.
void MarkInUse(const void* data, DWORD size) {
    if (size != sizeof(ActiveSchemeBlock))
        return;
    const auto* block = static_cast<const ActiveSchemeBlock*>(data);
    const HandedOut key{block, GUID{}, 0, false};
    const auto found = std::lower_bound(g_handedOut.begin(), g_handedOut.end(), key, ByAddress);
    if (found == g_handedOut.end() || found->block != block)
        return;
    found->seen = IsEqualGUID(block->scheme, found->scheme) &&
                  std::memcmp(block->mark, kMark, sizeof kMark) == 0 &&
                  block->serial == found->serial;
}

// Drops the blocks given back, so that the list stays as long as what is held. Allocates
// nothing while the heap is locked: an allocation would change the heap under the walk.
void ForgetGivenBack() {
    std::sort(g_handedOut.begin(), g_handedOut.end(), ByAddress);
    for (HandedOut& entry : g_handedOut)
        entry.seen = false;
    const HANDLE heap = GetProcessHeap();
    if (HeapLock(heap)) {
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                MarkInUse(entry.lpData, entry.cbData);
        }
        HeapUnlock(heap);
    }
    g_handedOut.erase(std::remove_if(g_handedOut.begin(), g_handedOut.end(),
                                     [](const HandedOut& entry) { return !entry.seen; }),
                      g_handedOut.end());
    g_walkAt = std::max(kMinimumBeforeWalk, 2 * g_handedOut.size());
}

// The heap handed `block`'s address out again: whatever was counted there was given back.
void ForgetAddress(const ActiveSchemeBlock* block) {
    g_handedOut.erase(std::remove_if(g_handedOut.begin(), g_handedOut.end(),
                                     [&](const HandedOut& entry) { return entry.block == block; }),
                      g_handedOut.end());
}

} // namespace

GUID* HandOutActiveScheme(const GUID& active) {
    auto* block =
        static_cast<ActiveSchemeBlock*>(LocalAlloc(LMEM_FIXED, sizeof(ActiveSchemeBlock)));
    if (block == nullptr)
        return nullptr;
    const ExclusiveLock lock(g_lock);
    block->scheme = active;
    std::memcpy(block->mark, kMark, sizeof kMark);
    block->serial = ++g_lastSerial;
    try {
        ForgetAddress(block);
        if (g_handedOut.size() >= g_walkAt)
            ForgetGivenBack();
        g_handedOut.push_back({block, active, block->serial, true});
    } catch (...) {
        LocalFree(block);
        throw;
    }
    return &block->scheme;
}

DWORD ActiveSchemesHeld() {
    const ExclusiveLock lock(g_lock);
    ForgetGivenBack();
    return static_cast<DWORD>(g_handedOut.size());
}

void ForgetHandedOut() {
    const ExclusiveLock lock(g_lock);
    g_handedOut.clear();
    g_walkAt = kMinimumBeforeWalk;
}

} // namespace ksidle::sim
