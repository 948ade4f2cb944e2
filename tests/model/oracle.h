#pragma once

#include <windows.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the power manager should do, worked out from its decision rules alone, over a model of
// the power-policy library that behaves as the simulated one promises. The model knows which
// calls fail on demand, so it sees exactly what the manager sees.
namespace ksidle::model {

// Five values of one power source, in the field order idle time check, demote threshold,
// promote threshold, idle disable, idle threshold scaling.
using Values = std::array<DWORD, 5>;

constexpr Values kRecordDefaults = {50000, 40, 40, 0, 0};
constexpr Values kConfiguredDefaults = {50000, 99, 10, 1, 0};

// The library's entry points, numbered as the simulated library's log numbers them.
enum Entry : int {
    kSetActiveScheme,
    kGetActiveScheme,
    kEnumerate,
    kReadAcIndex,
    kReadDcIndex,
    kReadAcValue,
    kReadDcValue,
    kReadFriendlyName,
    kWriteAcIndex,
    kWriteDcIndex,
    kEntryCount
};

std::string GuidKey(const GUID& guid);
std::string ValuesText(const Values& values); // "{50000,99,10,1,0}"

// One call that should reach the library, as a line: entry point, scheme, setting, the value
// written, success or failure.
std::string CallText(int entry, const GUID* scheme, int setting, const DWORD* written,
                     const DWORD* index, bool succeeded);

// The schemes, the active scheme and the failures on demand.
class Machine {
public:
    struct Scheme {
        GUID guid;
        std::string name;
        Values ac;
        Values dc;
    };

    // Changes made from outside: no calls, never failed.
    void Clear();
    void Add(const Scheme& scheme);
    void Remove(const GUID& guid);
    void Activate(const GUID& guid);
    void Rename(const GUID& guid, const std::string& name);
    void Set(const GUID& guid, bool ac, int field, DWORD value);
    void Fail(int entry, DWORD nth);
    void ClearFailures();
    void SetLineStatus(BYTE status) { m_lineStatus = status; }

    const std::vector<Scheme>& Schemes() const { return m_schemes; }
    const Scheme* Find(const GUID& guid) const;
    std::optional<GUID> Active() const { return m_active; }
    BYTE LineStatus() const { return m_lineStatus; }

    // The entry points the manager calls; false when the call fails.
    bool GetActive(GUID& active);
    bool Enumerate(DWORD index, GUID& scheme);
    bool Read(const GUID& guid, bool ac, int field, DWORD& value);
    bool ReadName(const GUID& guid, std::string& name);
    bool Write(const GUID& guid, bool ac, int field, DWORD value);
    bool SetActive(const GUID& guid);

    // The calls made since the last TakeCalls, in order.
    std::vector<std::string> TakeCalls();

private:
    struct Rule {
        bool armed = false;
        DWORD nth = 0;
        DWORD calls = 0;
    };
    // True when this call fails on demand; counts it.
    bool Due(int entry);
    Scheme* FindMutable(const GUID& guid);
    void Log(int entry, const GUID* scheme, int setting, const DWORD* written, const DWORD* index,
             bool succeeded);

    std::vector<Scheme> m_schemes; // in the order they were added, as enumerated
    std::optional<GUID> m_active;
    std::array<Rule, kEntryCount> m_rules{};
    BYTE m_lineStatus = 1;
    std::vector<std::string> m_calls;
};

// One scheme as the manager records it.
struct Record {
    GUID guid{};
    std::string name;
    Values ac = kRecordDefaults;
    Values dc = kRecordDefaults;
    bool active = false;
};
bool operator==(const Record& a, const Record& b);
bool operator!=(const Record& a, const Record& b);
std::string RecordText(const Record& record);

// The power manager's state and decisions over a Machine.
class Manager {
public:
    explicit Manager(Machine& machine); // construction: the first snapshot
    void StartMonitor(const Values* acOverride, const Values* dcOverride);
    void CheckForChanges();
    void StopMonitor();

    const Record& Applied() const { return m_applied; }
    bool Stopped() const { return m_stopped; }

    // How the cycles ended, to show what a run reached.
    struct Tally {
        unsigned unchanged = 0, notFound = 0, switched = 0, right = 0, edited = 0, recorded = 0;
    };
    const Tally& Cycles() const { return m_tally; }

private:
    using Snapshot = std::map<std::string, Record>;

    std::optional<std::string> Refresh(); // the active scheme's key, when it could be read
    void ReadValues(const GUID& guid, Record& record);
    void Apply(Record& record, bool makeActive);
    void Restore(const Record& record, bool makeActive);

    Machine& m_machine;
    Record m_applied;
    bool m_stopped = true;
    Snapshot m_current;
    Snapshot m_previous;
    Values m_configuredAc = kConfiguredDefaults;
    Values m_configuredDc = kConfiguredDefaults;
    BYTE m_lineStatus = 0;
    // Until a cycle completes after StartMonitor's writes, an edit is judged against what those
    // writes put into the scheme, not against the snapshot taken before them.
    bool m_startWritesPending = false;
    Tally m_tally;
};

} // namespace ksidle::model
