#pragma once

#include "give_back_count.h"
#include "hold_record.h"
#include "pending_hold.h"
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
    std::wstring name; // empty for the key's default value, and for a value with no name known
    std::string why;
    bool named = true; // false: `name` is not the value's, which cannot be removed by it
};

struct JournalContents {
    std::vector<HoldRecord> records;
    std::vector<BadEntry> bad;
    std::vector<PendingHold> pending; // the holders' own values, sound ones only
    // Records that this version cannot read, left as they are for a later one that does.
    std::vector<NewerRecord> newer;
};

class JournalSession;

// How a program that uses the journal once opens it.
enum class JournalAccess {
    ReadWrite,
    // Reads only: for a user who may read the journal but not write it, every write and removal
    // fails and says so.
    ReadOnly,
};

// The lock that all of the user's holders share, and where this machine's records live.
class HoldJournal {
public:
    // Nothing when the lock cannot be made: callers then hold as if there were no journal.
    static std::unique_ptr<HoldJournal> Open();
    // This process's journal, opened at the first call and kept until the module goes, so that
    // a hold pays for the lock only. Nothing when the lock cannot be made; the next call tries
    // again. A test that names another give-back count gets a journal of its own.
    static std::shared_ptr<HoldJournal> ForThisProcess();
    ~HoldJournal();
    HoldJournal(const HoldJournal&) = delete;
    HoldJournal& operator=(const HoldJournal&) = delete;

    // Waits at most kJournalLockWaitMs; nothing when another holder keeps the lock that long.
    // kept: where the caller keeps the journal's key open from one session to the next; null:
    // the session opens the key for itself. waited, when given, is set when the lock was busy.
    // giveUp, when given: an event that ends the wait at once, as if it had lasted in vain, once
    // it is set (before the wait or during it); a lock that is free is taken all the same.
    std::unique_ptr<JournalSession> Lock(UniqueRegKey* kept = nullptr, bool* waited = nullptr,
                                         HANDLE giveUp = nullptr) const;
    // The same with the key that this journal keeps open from one session to the next, until
    // a session leaves it empty and removes it: the cycles of a hold open nothing.
    std::unique_ptr<JournalSession> LockKeepingKey(bool* waited = nullptr,
                                                   HANDLE giveUp = nullptr) const {
        return Lock(&m_keptKey, waited, giveUp);
    }

    const MachineId& Machine() const { return m_machine; }
    const std::wstring& KeyPath() const { return m_keyPath; } // below HKEY_CURRENT_USER
    GiveBackCount& GiveBacks() { return m_giveBacks; }

private:
    friend class JournalSession; // owns the lock while it lives
    HoldJournal(UniqueHandle lock, const MachineId& machine);

    UniqueHandle m_lock;
    MachineId m_machine;
    // Under the lock: the journal's key made, with the parents that are missing. made, when
    // given, is set when the key was not there before.
    LSTATUS CreateKey(REGSAM access, UniqueRegKey& key, bool* made = nullptr) const;
    // Under the lock: the emptied key removed, and its parents as far as they are empty.
    void RemoveEmptyKeys() const;
    // This process made the journal's keys, or opened their parents, before.
    bool MadeKeysBefore() const { return !m_parents.empty(); }
    bool OpenParents() const;
    void CloseParents() const;

    std::wstring m_keyPath;
    GiveBackCount m_giveBacks;
    mutable UniqueRegKey m_keptKey; // used under the lock only
    // "Software" and the journal key's parents below it (see kHoldsKeyPath), kept open under
    // the lock from one hold to the next: the key is made again with one call per level, not
    // with the many a whole path costs, and removed through them. Those removed are closed.
    mutable std::vector<UniqueRegKey> m_parents;
};

// The journal while the lock is held, for as long as this object lives. Hold one only around
// reading and writing the journal and the reads and writes of a scheme that must go with them,
// never across a wait for the monitor thread. The key is opened at first use: a session that
// only looks costs nothing but the lock. A key kept from an earlier session stays open after
// this one, unless this one leaves the journal empty and removes it.
class JournalSession {
public:
    // The journal opened and locked, for a program that uses it once; nothing when the lock or
    // the key cannot be had.
    static std::unique_ptr<JournalSession> Begin(JournalAccess access = JournalAccess::ReadWrite);
    ~JournalSession();
    JournalSession(const JournalSession&) = delete;
    JournalSession& operator=(const JournalSession&) = delete;

    const MachineId& Machine() const { return m_journal.Machine(); }
    const std::wstring& KeyPath() const { return m_journal.KeyPath(); }

    // False when the journal's key cannot be opened or created (opened, when read only).
    bool Usable() const { return Key(m_readOnly ? KeyUse::Read : KeyUse::Write) != nullptr; }
    // Begun with JournalAccess::ReadOnly: every write and removal fails.
    bool ReadOnly() const { return m_readOnly; }
    // Every record, with the values that are not sound records listed apart.
    JournalContents ReadAll() const;
    // The holders' own values, of this machine, as they are now; none when there is no key.
    // The pass shows the scheme's record too, which Read then gives without a call.
    std::vector<PendingHold> Pending(const GUID& scheme) const;
    // The scheme's record; a bad one is removed and reads as none. One that this version cannot
    // read is left as it is and reads as none too; newer, when given, is then set.
    std::optional<HoldRecord> Read(const GUID& scheme, bool* newer = nullptr);
    bool Write(const HoldRecord& record);
    // Why the last Write failed: the registry's error, of the write or of the key's opening.
    LSTATUS WriteError() const { return m_writeError; }
    bool Remove(const GUID& scheme);
    bool RemoveValue(const std::wstring& name);
    // Returns once the journal's hive is on disk; false when it could not be written there.
    bool Flush();

private:
    friend class HoldJournal;
    JournalSession(const HoldJournal& journal, UniqueRegKey* kept);
    // Reading makes the key only in a holding process's session: a user who never held has
    // none.
    enum class KeyUse { Read, Write };
    HKEY Key(KeyUse use) const;
    // call(key)'s status; nothing when the key cannot be had. A key kept from an earlier session
    // that was deleted since (by a holder that found the journal empty, or by hand) is opened
    // again, once.
    template <typename Call> std::optional<LSTATUS> OnKey(KeyUse use, const Call& call) const;
    // A listing of the key when its values are none or the scheme's record alone; nothing when
    // there are others, or the key cannot be had.
    std::optional<KeyListing> OnlyRecordOf(const GUID& scheme) const;
    // The listed value of that name, when the last pass listed every value whole.
    const ListedValue* Listed(const std::wstring& name) const;
    // Brings the last pass up to this session's own write or removal of a value.
    void NoteWritten(const std::wstring& name, const std::vector<BYTE>& bytes);
    void NoteRemoved(const std::wstring& name);
    const HoldJournal& m_journal;
    // Members go in reverse order: the key closes, then the lock is given up, then a journal
    // begun on its own closes its lock's handle.
    std::unique_ptr<HoldJournal> m_owned;
    MutexOwnership m_ownership;
    UniqueRegKey m_ownKey; // when the caller keeps none
    UniqueRegKey& m_key;
    mutable bool m_keyMissing = false;
    // The last pass over the key's values under this lock, with this session's own writes since;
    // holders without the lock may add pending values of their own, which the next pass sees.
    mutable std::optional<KeyListing> m_listing;
    bool m_readOnly = false;
    mutable LSTATUS m_keyError = ERROR_SUCCESS; // of the last opening of the key that failed
    LSTATUS m_writeError = ERROR_SUCCESS;
    bool m_removed = false;            // a record went: the key may be left empty
    mutable bool m_foundEmpty = false; // as a removal that never finished left it
    bool m_makesKey = false;           // a holding process's: reading makes the key too
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a scheme: its value's name.
std::wstring RecordName(const GUID& scheme);

// This machine's journal as its writers last left it, read without the lock and without making
// any key: each record and pending value is one registry value, so each reads whole. Nothing
// when there is no journal.
JournalContents ReadJournalUnlocked();

// The lock all of the user's holders share. Local: the holders of one session share it, 32- and
// 64-bit alike.
constexpr wchar_t kJournalLockName[] = L"Local\\Ambrel.IDLE_Monitor.Holds";

// How long a holder waits for another one to finish with the journal before going on without.
constexpr DWORD kJournalLockWaitMs = 5000;

} // namespace ksidle
