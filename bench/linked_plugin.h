#pragma once

#include "aggregating_outer.h"

// Plug-ins made by the plug-in code linked into this program, rather than by ksidle.ax: the same
// code, but with seams that the benchmark can reach, so that a hold with the journal switched off
// takes the same path less the journal.
namespace ksidle::bench {

// A new plug-in aggregated by a new outer object, through the linked class table, as PluginHost
// makes one from a module file; throws std::runtime_error.
ComPtr<tools::AggregatingOuter> CreateLinkedPlugin();

// The hold journal of the linked code on or off while this object lives.
class JournalSwitch {
public:
    explicit JournalSwitch(bool on);
    ~JournalSwitch();
    JournalSwitch(const JournalSwitch&) = delete;
    JournalSwitch& operator=(const JournalSwitch&) = delete;

private:
    bool m_was;
};

} // namespace ksidle::bench
