#pragma once

#include "hold_record.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The journal of held schemes: HKEY_CURRENT_USER\Software\Ambrel\IDLE_Monitor\Holds\<machine>,
// one REG_BINARY value per held scheme, named by its GUID text. Per user, since the user's own
// processes must always be able to write it; per machine, since a profile may roam.
namespace ksidle {

constexpr wchar_t kHoldsKeyPath[] = L"Software\\Ambrel\\IDLE_Monitor\\Holds";

// A value of the journal that is not a record of this machine, and why.
struct BadEntry {
    std::wstring name;
    std::string why;
};

struct JournalContents {
    std::vector<HoldRecord> records;
    std::vector<BadEntry> bad;
};

// The journal with the lock that all of the user's holders share, taken for as long as this
// object lives. Hold one only around reading and writing the journal and the writes that must
// go with them, never across a wait for the monitor thread.
class JournalSession {
public:
    // Nothing when the journal cannot be used (key or lock not to be had): callers then hold
    // as if there were no journal.
    static std::unique_ptr<JournalSession> Begin();
    ~JournalSession();
    JournalSession(const JournalSession&) = delete;
    JournalSession& operator=(const JournalSession&) = delete;

    const MachineId& Machine() const { return m_machine; }

    // Every record, with the values that are not sound records listed apart.
    JournalContents ReadAll() const;
    // The scheme's record; a bad one is removed and reads as none.
    std::optional<HoldRecord> Read(const GUID& scheme);
    bool Write(const HoldRecord& record);
    bool Remove(const GUID& scheme);
    bool RemoveValue(const std::wstring& name);

private:
    JournalSession(HKEY key, HANDLE lock, const MachineId& machine);

    HKEY m_key;
    HANDLE m_lock;
    MachineId m_machine;
};

// How often the user's holders and recoveries have given a scheme back, shared through a named
// memory section while any of them has it open. A monitor cycle reads the schemes without the
// lock: when others have moved the count between that read and the record of a scheme switched
// to, that scheme may have been given back in between, and what was read of it be another
// holder's writes instead of the scheme's own values.
class GiveBackCount {
public:
    GiveBackCount();
    ~GiveBackCount();
    GiveBackCount(const GiveBackCount&) = delete;
    GiveBackCount& operator=(const GiveBackCount&) = delete;

    // Always 0 when the section cannot be had: then the count never moves. It wraps around.
    ULONG Read() const;
    // Under the journal lock, once the values are written back.
    void Add();

private:
    HANDLE m_section = nullptr;
    LONG volatile* m_count = nullptr;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a scheme: its value's name.
std::wstring RecordName(const GUID& scheme);

// The lock all of the user's holders share. Local: the holders of one session share it, 32- and
// 64-bit alike.
constexpr wchar_t kJournalLockName[] = L"Local\\Ambrel.IDLE_Monitor.Holds";

// The section of the give-back count; Local, like the lock.
constexpr wchar_t kGiveBackCountName[] = L"Local\\Ambrel.IDLE_Monitor.Holds.GivenBack";

// How long a holder waits for another one to finish with the journal before going on without.
constexpr DWORD kJournalLockWaitMs = 5000;

} // namespace ksidle
