#pragma once

#include "scheme_values.h"
#include "sim_client.h"

#include <windows.h>

#include <memory>

// The simulated power-policy library in this process, as the benchmark uses it: a number of
// schemes and the log of every power-policy call.
namespace ksidle::bench {

struct CallCounts {
    DWORD calls = 0;
    DWORD writes = 0; // value writes and scheme activations
};

class BenchLibrary {
public:
    // Loads <bin>\sim\PowrProf.dll by full path, with its schemes in this process's memory.
    // Throws when the library that the module will load is another one: the figures would then
    // not be the module's work on these schemes.
    BenchLibrary();

    // `schemes` fresh schemes, the first one active, each with typical values that differ from
    // the ones the module writes. Empties the log.
    void Populate(int schemes) const;

    void ClearLog() const { m_client->ClearLog(); }
    DWORD LogCount() const { return m_client->LogCount(); }
    // The calls logged from index `from` on.
    CallCounts CountCalls(DWORD from = 0) const;

    // The scheme that Populate makes active, and the values that every scheme starts with.
    static GUID FirstScheme();
    // The index-th scheme that Populate makes (0: the first).
    static GUID SchemeAt(int index);
    static SchemeValues OwnValues();
    // What the module leaves in such a scheme while it holds it with the configuration the
    // benchmark gives it (none: the defaults): the configured values of the settings held
    // always, the scheme's own of the opt-in ones, which it leaves alone.
    static SchemeValues HeldValues();
    SchemeValues Values(const GUID& scheme) const;
    void SetValues(const GUID& scheme, const SchemeValues& values) const;

    const sim::SimClient& client() const { return *m_client; }

    // The power-policy calls of an unchanged cycle on `schemes` schemes, made without the
    // module: the active scheme (given back), the walk over the schemes to its end, and each
    // scheme's values. What the simulated library itself costs a cycle.
    void ReplayUnchangedCycle(int schemes) const;

private:
    std::unique_ptr<sim::SimClient> m_client;
    decltype(&::PowerGetActiveScheme) m_getActive = nullptr;
    decltype(&::PowerEnumerate) m_enumerate = nullptr;
    decltype(&::PowerReadACValueIndex) m_readAc = nullptr;
    decltype(&::PowerReadDCValueIndex) m_readDc = nullptr;
};

} // namespace ksidle::bench
