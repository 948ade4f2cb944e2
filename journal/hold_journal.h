#pragma once

#include "hold_record.h"
#include "unique_resource.h"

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
    UniqueHandle m_section;
    UniqueMappedView m_view;
    LONG volatile* m_count = nullptr; // in m_view
};

class JournalSession;

// The lock that all of the user's holders share, and where this machine's records live. A
// manager keeps one for its life, so that a cycle pays only for the lock.
class HoldJournal {
public:
    // Nothing when the lock cannot be made: callers then hold as if there were no journal.
    static std::unique_ptr<HoldJournal> Open();
    ~HoldJournal();
    HoldJournal(const HoldJournal&) = delete;
    HoldJournal& operator=(const HoldJournal&) = delete;

    // Waits at most kJournalLockWaitMs; nothing when another holder keeps the lock that long.
    std::unique_ptr<JournalSession> Lock() const;

    const MachineId& Machine() const { return m_machine; }
    const std::wstring& KeyPath() const { return m_keyPath; } // below HKEY_CURRENT_USER
    GiveBackCount& GiveBacks() { return m_giveBacks; }

private:
    friend class JournalSession; // owns the lock while it lives
    HoldJournal(UniqueHandle lock, const MachineId& machine);

    UniqueHandle m_lock;
    MachineId m_machine;
    std::wstring m_keyPath;
    GiveBackCount m_giveBacks;
};

// The journal while the lock is held, for as long as this object lives. Hold one only around
// reading and writing the journal and the reads and writes of a scheme that must go with them,
// never across a wait for the monitor thread. The key is opened at first use: a session that
// only looks costs nothing but the lock.
class JournalSession {
public:
    // The journal opened and locked, for a program that uses it once; nothing when the lock or
    // the key cannot be had.
    static std::unique_ptr<JournalSession> Begin();
    ~JournalSession();
    JournalSession(const JournalSession&) = delete;
    JournalSession& operator=(const JournalSession&) = delete;

    const MachineId& Machine() const { return m_journal.Machine(); }
    const std::wstring& KeyPath() const { return m_journal.KeyPath(); }

    // False when the journal's key cannot be opened or created.
    bool Usable() const { return Key(KeyUse::Write) != nullptr; }
    // Every record, with the values that are not sound records listed apart.
    JournalContents ReadAll() const;
    // The scheme's record; a bad one is removed and reads as none.
    std::optional<HoldRecord> Read(const GUID& scheme);
    bool Write(const HoldRecord& record);
    bool Remove(const GUID& scheme);
    bool RemoveValue(const std::wstring& name);

private:
    friend class HoldJournal;
    explicit JournalSession(const HoldJournal& journal);
    // Reading never makes the key: a user who never held has none.
    enum class KeyUse { Read, Write };
    HKEY Key(KeyUse use) const;

    const HoldJournal& m_journal;
    // Members go in reverse order: the key closes, then the lock is given up, then a journal
    // begun on its own closes its lock's handle.
    std::unique_ptr<HoldJournal> m_owned;
    MutexOwnership m_ownership;
    mutable UniqueRegKey m_key;
    mutable bool m_keyMissing = false;
    bool m_removed = false; // a record went: the key may be left empty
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
