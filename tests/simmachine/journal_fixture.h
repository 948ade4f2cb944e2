#pragma once

#include "holder_process.h"

#include "hold_journal.h"
#include "recovery.h"
#include "sim_client.h"
#include "standard_schemes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Holders as separate processes on the simulated machine, sharing its schemes and the real
// current-user journal of the prefix, as the capture programs of one user do.
namespace ksidle::simmachine {

// Where a build of one architecture keeps its holder and module, and the view of the
// configuration key that its holders read.
struct Architecture {
    std::string name;
    std::wstring bin;
    REGSAM configurationView;
};

// This build's own architecture.
Architecture OwnArchitecture();
// The 32-bit build beside this 64-bit one (build/x86 beside build/x64), if it has been built.
std::optional<Architecture> X86BesideThisBuild();
// Whether the prefix's library for that architecture is the one of its build.
bool LibraryInstalledFor(const Architecture& arch);

// How the tests read a value that the scheme does not carry (simpower drop), or one not in
// effect: no value of a test scheme is that.
constexpr DWORD kNotCarried = MAXDWORD;

// Every scheme's values (as ValueAt numbers them) and the active scheme.
struct MachineState {
    std::string active;
    std::map<std::string, SchemeValues> schemes; // by braced upper-case GUID text
};

std::string Text(const GUID& guid);

// SchemeValues from the simulated library's AC and DC values.
SchemeValues ValuesOf(const sim::StandardScheme& scheme);
// What the module leaves in a standard scheme with an empty configuration key: the configured
// values of the settings held always, the scheme's own of the opt-in ones, which it leaves alone.
SchemeValues DefaultConfigured(const GUID& scheme);

// Value indices as ValueAt numbers them.
constexpr std::size_t kAcTimeCheck = ValueIndexOf(kIdleTimeCheck, PowerSource::Ac);
constexpr std::size_t kAcDemote = ValueIndexOf(kDemoteThreshold, PowerSource::Ac);
constexpr std::size_t kAcPromote = ValueIndexOf(kPromoteThreshold, PowerSource::Ac);
constexpr std::size_t kDcDemote = ValueIndexOf(kDemoteThreshold, PowerSource::Dc);
constexpr std::size_t kDcPromote = ValueIndexOf(kPromoteThreshold, PowerSource::Dc);

// The values to put back, or written, of a record of a hold configured for no opt-in setting:
// those of `values`, with the opt-in ones at their default-constructed value, as a record read
// back has the values it does not hold.
SchemeValues Recorded(const SchemeValues& values);

// values with the one at index i set to value.
SchemeValues With(SchemeValues values, std::size_t i, DWORD value);

// An edit the user makes with simpower set (scheme, setting and source as simpower names them).
void Set(const std::wstring& scheme, const std::wstring& setting, const std::wstring& source,
         DWORD value);

class JournalTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The state now, as the final check compares against it.
    MachineState ReadMachine() const;
    // Takes the state now as the one every value must be back at in the end.
    void Remember() { m_before = ReadMachine(); }
    const MachineState& Before() const { return m_before; }
    // Every scheme's values and the active scheme are as expected, and the active scheme's
    // values are in effect.
    void ExpectMachine(const MachineState& expected) const;
    void ExpectMachineAsBefore() const { ExpectMachine(m_before); }

    // kNotCarried for a value that the scheme does not carry.
    SchemeValues Values(const GUID& scheme) const;
    // The values in effect: the active scheme's at its last activation; kNotCarried for one
    // that it did not carry then.
    SchemeValues ValuesInEffect() const;
    void SetValues(const GUID& scheme, const SchemeValues& values) const;

    // Writes the idle settings' configuration values into one view of
    // HKLM\Software\Ambrel\IDLE_Monitor: those of `configured` (ValueBit), by default every
    // one but the opt-in ones.
    void Configure(REGSAM view, const SchemeValues& values,
                   ValueMask configured = kAlwaysHeld) const;
    // The holders of this build's architecture hold only while their plug-in runs, and for this
    // long after it stops.
    void ConfigureHoldWhileRunning(DWORD releaseDelayMs) const;

    std::unique_ptr<HolderProcess> Start(const Architecture& arch, const std::string& name) const;
    std::unique_ptr<HolderProcess> StartHolding(const Architecture& arch,
                                                const std::string& name) const;

    // A recovery run by this process, as one by a program of its own at logon.
    RecoveryReport RecoverNow() const;

    // The journal as a holder reads it (taking the lock for the read).
    JournalContents ReadJournal() const;
    std::optional<HoldRecord> RecordOf(const GUID& scheme) const;
    // No value at all under this machine's journal key.
    void ExpectJournalEmpty() const;
    // HKCU\Software\Ambrel\IDLE_Monitor\Holds\<this machine>
    static std::wstring JournalKeyPath();
    void PutJournalValue(const std::wstring& name, DWORD type,
                         const std::vector<BYTE>& bytes) const;
    // Names of the values under this machine's journal key.
    std::vector<std::wstring> JournalValueNames() const;

    // Polls until `done` holds or the time is up; false then.
    template <typename Condition> static bool WaitFor(Condition done, DWORD timeoutMs = 8000) {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        for (;;) {
            if (done())
                return true;
            if (GetTickCount64() >= end)
                return false;
            Sleep(50);
        }
    }

    std::unique_ptr<sim::SimClient> client;

private:
    MachineState m_before;
};

// Holders of x64 and x86 may share a scheme; these need both builds.
class CrossArchitectureTest : public JournalTest {
protected:
    void SetUp() override;
    Architecture x64;
    Architecture x86;
};

// The monitor's period, which the simulated library answers to the holders' modules in place of
// the two seconds of a real machine, and a wait after which every holder has run a cycle: the
// margin is for starting and scheduling, which a shorter period does not shorten.
constexpr DWORD kOnePeriodMs = 200;
constexpr DWORD kAfterACycleMs = kOnePeriodMs + 500;

bool HasHolder(const HoldRecord& record, DWORD pid);

// Names the tests of a parameterised case by its `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

} // namespace ksidle::simmachine

namespace ksidle {
// "ac {..} dc {..}" in failure messages.
void PrintTo(const SchemeValues& values, std::ostream* os);
} // namespace ksidle
