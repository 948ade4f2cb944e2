#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the power manager should do, worked out from its decision rules alone, over a model of
// the power-policy library that behaves as the simulated one promises. The model knows which
// calls fail on demand, so it sees exactly what the manager sees.
namespace ksidle::model {

// The settings the oracle knows, in the field order of the manager's records: its own list,
// apart from the manager's settings table, which the test checks it agrees with in number.
enum Field : int { kTimeCheck, kDemote, kPromote, kDisable, kScaling, kStateMax, kFieldCount };

// The fields an unconfigured hold holds: the opt-in idle state maximum, last, is never
// configured in the model, so the manager neither reads nor writes it.
constexpr int kHeldFieldCount = kStateMax;

// The values of one power source, one per field.
using Values = std::array<DWORD, kFieldCount>;
using Flags = std::array<bool, kFieldCount>;

// Values listed in full: a list that leaves a field out does not compile.
template <std::size_t N> constexpr Values Listed(const DWORD (&values)[N]) {
    static_assert(N == kFieldCount, "one value for every field");
    Values all{};
    for (std::size_t i = 0; i < N; ++i)
        all[i] = values[i];
    return all;
}

constexpr Values kRecordDefaults = Listed({50000, 40, 40, 0, 0, 0});
constexpr Values kConfiguredDefaults = Listed({50000, 99, 10, 1, 0, 15});

// "timecheck", "demote", ...; "?" for anything else.
const char* FieldName(int field);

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
    // Fields no read has returned yet: they hold defaults, never the scheme's own value, and are
    // never written back. Not compared: they say how a value is known, not what it is.
    Flags acUnread{};
    Flags dcUnread{};
};
bool operator==(const Record& a, const Record& b);
bool operator!=(const Record& a, const Record& b);
std::string RecordText(const Record& record);

// One scheme's record in the hold journal, which outlives a hold: the values to put back, the
// fields among them that no read returned, and what each holder writes. Only the held fields
// count: JournalRecordText shows the others as 0, as a record read back has them. The one holder
// here is this process; an entry whose hold ended without giving back counts as gone.
struct JournalRecord {
    GUID guid{};
    Values ac = kRecordDefaults;
    Values dc = kRecordDefaults;
    Flags acUnread{};
    Flags dcUnread{};
    struct Holder {
        bool gone = false;
        Values ac{};
        Values dc{};
    };
    std::vector<Holder> holders;
};
// By GUID text, the order in which the journal lists its records.
using Journal = std::map<std::string, JournalRecord>;
std::string JournalRecordText(const JournalRecord& record);

// The power manager's state and decisions over a Machine.
class Manager {
public:
    // construction: the first snapshot. The journal is the one the user's holders share.
    Manager(Machine& machine, Journal& journal);
    void StartMonitor(const Values* acOverride, const Values* dcOverride);
    void CheckForChanges();
    void StopMonitor();

    const Record& Applied() const { return m_applied; }
    bool Stopped() const { return m_stopped; }

    // How the cycles ended, to show what a run reached.
    struct Tally {
        unsigned unchanged = 0, notFound = 0, switched = 0, right = 0, edited = 0, recorded = 0;
        // The journal's part: records a failed write-back left, values a recovery gave back,
        // and values it left alone because they were never read.
        unsigned left = 0, recovered = 0, neverRead = 0;
    };
    const Tally& Cycles() const { return m_tally; }

    // What each scheme must hold once the last holder is gone: for every field that a give-back
    // or a recovery settled, the value it gave back or found the user's. Dropped for a scheme
    // taken over again; an edit from outside of a scheme not held is the user's value.
    struct Owed {
        Values ac{};
        Values dc{};
        Flags acSettled{};
        Flags dcSettled{};
    };
    const std::map<std::string, Owed>& OwedValues() const { return m_owed; }
    void UserEdit(const GUID& guid, bool ac, int field, DWORD value);
    void UserRemoved(const GUID& guid);

private:
    using Snapshot = std::map<std::string, Record>;

    std::optional<std::string> Refresh(); // the active scheme's key, when it could be read
    // A new record starts with every field unread; a read that returns a value makes it read.
    void ReadValues(const GUID& guid, Record& record);
    void Apply(Record& record, bool makeActive);
    // True when every value that was read could be written back.
    bool Restore(const Record& record, bool makeActive);

    // What an edit of the held scheme is judged against: what the start wrote until a cycle is
    // done, otherwise the held scheme as the last cycle left it; false when there is neither.
    bool EditReference(Values& ac, Values& dc) const;
    // Every value of now that differs from the reference becomes the value to put back, in the
    // journal too.
    void TakeEdits(const Record& now, const Values& referenceAc, const Values& referenceDc);

    // The hold journal's part, as the one holder of the user's sees it. activated: the scheme
    // that the release before has just written back and activated.
    void Recover(const GUID* activated = nullptr);
    bool SchemeListed(const GUID& guid);
    void Enter(Record& own);
    void Leave(const Record& held, bool makeActive);
    void KeepCurrent();
    void Settle(const GUID& guid, bool ac, int field, DWORD value);

    Machine& m_machine;
    Journal& m_journal;
    bool m_listed = false; // the journal lists this holder for m_applied's scheme
    std::map<std::string, Owed> m_owed;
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
