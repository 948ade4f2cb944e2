// The GUIDs that PowerGetActiveScheme hands out, and which of them the caller still holds.
//
// The caller gives a block back with LocalFree, which the library never sees. What it can see
// is the process heap: a block given back is no longer a valid block of the heap or, once the
// heap has handed the address out again, no longer of this size with this block's mark and
// serial. Only an owner that got the same address with exactly this size and left the old
// bytes unwritten would pass for the block still held.
#include "handed_out.h"

#include "exclusive_lock.h"

#include <algorithm>
#include <cstring>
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
    DWORD serial;
};

// A lock of its own: the entry points do their work under the state lock, which is not
// reentrant.
SRWLOCK g_lock = SRWLOCK_INIT;
std::vector<HandedOut> g_handedOut;
DWORD g_lastSerial = 0;

bool StillHeld(const HandedOut& entry) {
    const auto block = reinterpret_cast<HLOCAL>(const_cast<ActiveSchemeBlock*>(entry.block));
    return HeapValidate(GetProcessHeap(), 0, block) &&
           LocalSize(block) == sizeof(ActiveSchemeBlock) &&
           std::memcmp(entry.block->mark, kMark, sizeof kMark) == 0 &&
           entry.block->serial == entry.serial;
}

// Drops the blocks given back, so that the list stays as long as what is held.
void ForgetGivenBack() {
    g_handedOut.erase(std::remove_if(g_handedOut.begin(), g_handedOut.end(),
                                     [](const HandedOut& entry) { return !StillHeld(entry); }),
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
        ForgetGivenBack();
        g_handedOut.push_back({block, block->serial});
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
}

} // namespace ksidle::sim
