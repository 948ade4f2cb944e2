#pragma once

#include "hold_journal.h"
#include "sim_client.h"

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The simulated machine as the soak sees and edits it from outside: the schemes of the prefix's
// shared store, through the system's PowrProf.dll, and the user's hold journal, read under the
// lock that every holder takes to record what it read and write, so that an edit never lands
// between the two. A cycle reads the schemes before it takes the lock (see SoakRun::Edit).
namespace ksidle::soak {

// A scheme's values as ValueAt numbers them: the AC values in field order, then the DC ones.
constexpr std::size_t kValueCount = kSchemeValueCount;
using ValueRow = std::array<DWORD, kValueCount>;

bool IsAc(std::size_t value);
// "AC demote threshold"
std::string ValueLabel(std::size_t value);

struct Scheme {
    GUID id{};
    std::string name;
};

// One look at everything, taken while the journal is locked.
struct Look {
    GUID active{};
    std::vector<ValueRow> values;                 // per scheme, in the order of Schemes()
    std::vector<std::optional<HoldRecord>> holds; // per scheme: its record, when it has one
    std::size_t badEntries = 0;                   // journal values that are no record
    ValueRow inEffect{}; // what the processor runs with: the active scheme's at its activation
};

class Machine {
public:
    // The system's library must be the simulated one with a shared store.
    bool Open(std::string& error);

    const std::vector<Scheme>& Schemes() const { return m_schemes; }
    std::size_t IndexOf(const GUID& scheme) const; // Schemes().size() when unknown

    // Waits for the journal's lock as long as it takes a holder to let go of it; throws
    // std::runtime_error when it never comes.
    std::unique_ptr<JournalSession> Lock() const;
    Look Read(const JournalSession& journal) const;

    // Outside edits, made while the caller holds the lock. An edit of the active scheme takes
    // effect at once, as one in the power options does.
    void SetValue(std::size_t scheme, std::size_t value, DWORD number) const;
    void Activate(std::size_t scheme) const;

private:
    std::unique_ptr<sim::SimClient> m_client;
    std::unique_ptr<HoldJournal> m_journal;
    std::vector<Scheme> m_schemes;
};

} // namespace ksidle::soak
