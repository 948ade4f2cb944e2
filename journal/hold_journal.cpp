#include "hold_journal.h"

#include "holder_identity.h"
#include "pending_hold.h"

#include "unique_resource.h"

#include <algorithm>
#include <cwchar>
#include <mutex>

namespace ksidle {
namespace {

constexpr std::size_t kGuidTextChars = 38;
// Anything larger is no record of any version.
constexpr DWORD kLargestValue = kLargestRecord;

std::optional<GUID> ParseRecordName(const std::wstring& name) {
    if (name.size() != kGuidTextChars)
        return std::nullopt;
    unsigned long data1 = 0;
    unsigned data2 = 0, data3 = 0;
    unsigned bytes[8] = {};
    wchar_t end = 0;
    const int fields = std::swscanf(name.c_str(), L"{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%lc",
                                    &data1, &data2, &data3, &bytes[0], &bytes[1], &bytes[2],
                                    &bytes[3], &bytes[4], &bytes[5], &bytes[6], &bytes[7], &end);
    if (fields != 11)
        return std::nullopt;
    GUID guid{};
    guid.Data1 = data1;
    guid.Data2 = static_cast<unsigned short>(data2);
    guid.Data3 = static_cast<unsigned short>(data3);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<unsigned char>(bytes[i]);
    // Only the canonical spelling names a record: one scheme, one value.
    if (RecordName(guid) != name)
        return std::nullopt;
    return guid;
}

struct ValueRead {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    bool present = false;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

ValueRead ReadValue(HKEY key, const std::wstring& name) {
    ValueRead read;
    read.bytes.resize(kLargestValue);
    DWORD size = kLargestValue;
    const LSTATUS status =
        RegQueryValueExW(key, name.c_str(), nullptr, &read.type, read.bytes.data(), &size);
    read.status = status;
    read.present = status == ERROR_SUCCESS || status == ERROR_MORE_DATA;
    read.bytes.resize(status == ERROR_SUCCESS ? size : 0);
    if (status == ERROR_MORE_DATA)
        read.type = REG_NONE; // too large for any record
    return read;
}

// A value's record, or why it is none.
DecodeResult DecodeValue(const ValueRead& value, const MachineId& machine, const GUID& scheme) {
    if (value.type != REG_BINARY) {
        DecodeResult refused;
        refused.error = DecodeError::WrongFormat;
        return refused;
    }
    return DecodeRecord(value.bytes.data(), value.bytes.size(), machine, scheme);
}

// Lists every value of key into contents; ERROR_KEY_DELETED, with nothing listed, when the key
// was deleted since it was opened.
// empty: the key has no values at all.
LSTATUS ListValues(HKEY key, const MachineId& machine, JournalContents& contents, bool& empty) {
    constexpr DWORD kNameChars = 256;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kNameChars] = {};
        DWORD nameChars = kNameChars;
        const LSTATUS status =
            RegEnumValueW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        empty = status == ERROR_NO_MORE_ITEMS && index == 0;
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status == ERROR_KEY_DELETED && index == 0)
            return status;
        if (status == ERROR_MORE_DATA) {
            // The buffer holds no name then: such a value can be neither read nor removed.
            contents.bad.push_back({std::wstring(), "a name too long for a scheme GUID", false});
            continue;
        }
        if (status != ERROR_SUCCESS) {
            contents.bad.push_back({std::wstring(), "a value that cannot be listed", false});
            break;
        }
        const std::wstring valueName(name, nameChars);
        if (IsPendingName(valueName)) {
            // A holder's own value, not a record; one that is none is left alone.
            const ValueRead value = ReadValue(key, valueName);
            std::optional<PendingHold> pending = DecodePending(
                valueName, value.type, value.bytes.data(), value.bytes.size(), machine);
            if (pending)
                contents.pending.push_back(std::move(*pending));
            continue;
        }
        const std::optional<GUID> scheme = ParseRecordName(valueName);
        if (!scheme) {
            contents.bad.push_back({valueName, "a name that is no scheme GUID"});
            continue;
        }
        DecodeResult decoded = DecodeValue(ReadValue(key, valueName), machine, *scheme);
        if (decoded.record)
            contents.records.push_back(std::move(*decoded.record));
        else if (decoded.newer)
            contents.newer.push_back(std::move(*decoded.newer));
        else
            contents.bad.push_back({valueName, DecodeErrorText(decoded.error)});
    }
    return ERROR_SUCCESS;
}

bool IsEmpty(HKEY key) {
    DWORD subkeys = 0;
    DWORD values = 0;
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
           subkeys == 0 && values == 0;
}

// The journal's key, which the caller found empty, and the parents it made, for as long as they
// are empty: a user who no longer holds keeps no trace of the journal. "Software" itself stays.
void RemoveEmptyKeys(std::wstring path) {
    if (RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) != ERROR_SUCCESS)
        return;
    path.erase(path.rfind(L'\\'));
    const std::size_t kept = std::wcslen(L"Software");
    while (path.size() > kept) {
        bool empty = false;
        {
            UniqueRegKey key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
                ERROR_SUCCESS)
                return;
            empty = IsEmpty(key.get());
        }
        if (!empty || RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()) != ERROR_SUCCESS)
            return;
        path.erase(path.rfind(L'\\'));
    }
}

// The names of kHoldsKeyPath's levels, "Software" first.
std::vector<std::wstring> ParentNames() {
    std::vector<std::wstring> names;
    const std::wstring path = kHoldsKeyPath;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find(L'\\', start);
        names.push_back(path.substr(start, end - start));
        if (end == std::wstring::npos)
            return names;
        start = end + 1;
    }
}

constexpr REGSAM kParentAccess = KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE;

} // namespace

std::wstring RecordName(const GUID& scheme) {
    const std::string text = GuidText(scheme);
    return std::wstring(text.begin(), text.end());
}

JournalContents ReadJournalUnlocked() {
    JournalContents contents;
    // Most users have no journal at all: that is one look, without the machine's id.
    UniqueRegKey holds;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kHoldsKeyPath, 0, KEY_QUERY_VALUE, holds.put()) !=
        ERROR_SUCCESS)
        return contents;
    const MachineId machine = ThisMachine();
    UniqueRegKey key;
    if (RegOpenKeyExW(holds.get(), MachineKeyName(machine).c_str(), 0, KEY_QUERY_VALUE,
                      key.put()) != ERROR_SUCCESS)
        return contents;
    bool empty = false;
    ListValues(key.get(), machine, contents, empty);
    return contents;
}

std::unique_ptr<HoldJournal> HoldJournal::Open() {
    UniqueHandle lock(CreateMutexW(nullptr, FALSE, kJournalLockName));
    if (!lock)
        return nullptr;
    return std::unique_ptr<HoldJournal>(new HoldJournal(std::move(lock), ThisMachine()));
}

std::shared_ptr<HoldJournal> HoldJournal::ForThisProcess() {
    static std::mutex guard;
    static std::shared_ptr<HoldJournal> journal;
    const std::lock_guard<std::mutex> lock(guard);
    if (!journal || journal->GiveBacks().Name() != GiveBackCountName())
        journal = Open();
    return journal;
}

HoldJournal::HoldJournal(UniqueHandle lock, const MachineId& machine)
    : m_lock(std::move(lock)), m_machine(machine),
      m_keyPath(std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(machine)) {}

HoldJournal::~HoldJournal() = default;

bool HoldJournal::OpenParents() const {
    const std::vector<std::wstring> names = ParentNames();
    m_parents.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (m_parents[i])
            continue;
        const LSTATUS status =
            i == 0 ? RegOpenKeyExW(HKEY_CURRENT_USER, names[i].c_str(), 0, kParentAccess,
                                   m_parents[i].put())
                   : RegCreateKeyExW(m_parents[i - 1].get(), names[i].c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, kParentAccess, nullptr,
                                     m_parents[i].put(), nullptr);
        if (status != ERROR_SUCCESS) {
            m_parents[i].reset();
            return false;
        }
    }
    return true;
}

void HoldJournal::CloseParents() const {
    m_parents.resize(std::min<std::size_t>(m_parents.size(), 1)); // "Software" is never removed
}

LSTATUS HoldJournal::CreateKey(REGSAM access, UniqueRegKey& key, bool* made) const {
    const std::wstring name = MachineKeyName(m_machine);
    DWORD disposition = 0;
    LSTATUS status = ERROR_KEY_DELETED;
    // Once more with the parents made afresh when another holder removed them meanwhile.
    for (int attempt = 0; attempt < 2 && status == ERROR_KEY_DELETED; ++attempt) {
        if (attempt > 0)
            CloseParents();
        if (!OpenParents())
            status = ERROR_KEY_DELETED;
        else
            status =
                RegCreateKeyExW(m_parents.back().get(), name.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, access, nullptr, key.put(), &disposition);
    }
    if (status == ERROR_KEY_DELETED) {
        // Parents that cannot be kept open: the whole path at once.
        CloseParents();
        status = RegCreateKeyExW(HKEY_CURRENT_USER, m_keyPath.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, access, nullptr, key.put(), &disposition);
    }
    if (made != nullptr)
        *made = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return status;
}

void HoldJournal::RemoveEmptyKeys() const {
    m_keptKey.reset();
    const std::vector<std::wstring> names = ParentNames();
    if (m_parents.size() != names.size() || !m_parents.back()) {
        ::ksidle::RemoveEmptyKeys(m_keyPath);
        return;
    }
    if (RegDeleteKeyW(m_parents.back().get(), MachineKeyName(m_machine).c_str()) != ERROR_SUCCESS) {
        CloseParents(); // they may have been removed and made again: a later hold opens them anew
        return;
    }
    for (std::size_t i = names.size() - 1; i > 0; --i) {
        const bool empty = IsEmpty(m_parents[i].get());
        m_parents[i].reset();
        m_parents.resize(i);
        if (!empty || RegDeleteKeyW(m_parents[i - 1].get(), names[i].c_str()) != ERROR_SUCCESS) {
            CloseParents();
            return;
        }
    }
}

// One abandoned by a killed holder is taken over, since every record is written in one piece.
std::unique_ptr<JournalSession> HoldJournal::Lock(UniqueRegKey* kept, bool* waited,
                                                  HANDLE giveUp) const {
    DWORD wait = WaitForSingleObject(m_lock.get(), 0);
    if (wait == WAIT_TIMEOUT) {
        if (waited != nullptr)
            *waited = true;
        // The lock comes first: when both are signalled, the lock is taken.
        const HANDLE handles[] = {m_lock.get(), giveUp};
        wait =
            WaitForMultipleObjects(giveUp != nullptr ? 2 : 1, handles, FALSE, kJournalLockWaitMs);
    }
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
        return nullptr;
    return std::unique_ptr<JournalSession>(new JournalSession(*this, kept));
}

std::unique_ptr<JournalSession> JournalSession::Begin(JournalAccess access) {
    std::unique_ptr<HoldJournal> journal = HoldJournal::Open();
    std::unique_ptr<JournalSession> session = journal ? journal->Lock() : nullptr;
    if (session)
        session->m_readOnly = access == JournalAccess::ReadOnly;
    if (!session || !session->Usable())
        return nullptr;
    session->m_owned = std::move(journal);
    return session;
}

JournalSession::JournalSession(const HoldJournal& journal, UniqueRegKey* kept)
    : m_journal(journal), m_ownership(journal.m_lock.get()),
      m_key(kept != nullptr ? *kept : m_ownKey), m_makesKey(kept != nullptr) {}

JournalSession::~JournalSession() {
    if (m_readOnly || !(m_removed || m_foundEmpty) || !m_key || !IsEmpty(m_key.get()))
        return;
    m_key.reset();
    // Still under the lock, before the hold that emptied them ends: a program that exits or
    // unloads the module right after leaves no key behind. Holders that keep the key open find
    // it deleted at their next use and make it again.
    m_journal.RemoveEmptyKeys();
}

HKEY JournalSession::Key(KeyUse use) const {
    if (m_key || (use == KeyUse::Read && m_keyMissing))
        return m_key.get();
    const REGSAM access = m_readOnly ? KEY_QUERY_VALUE : KEY_QUERY_VALUE | KEY_SET_VALUE;
    // A holding process's session makes the key at its first look: its hold writes a record
    // there anyway, and a key made just now has nothing to list. Once this process has made the
    // keys, or opened their parents, it makes them again without looking first.
    const auto open = [&] {
        return RegOpenKeyExW(HKEY_CURRENT_USER, m_journal.KeyPath().c_str(), 0, access,
                             m_key.put());
    };
    const bool make = !m_readOnly && (use == KeyUse::Write || m_makesKey);
    const bool lookFirst = !make || (use == KeyUse::Read && !m_journal.MadeKeysBefore());
    LSTATUS status = lookFirst ? open() : ERROR_FILE_NOT_FOUND;
    bool made = false;
    if (make && status == ERROR_FILE_NOT_FOUND) {
        status = m_journal.CreateKey(access, m_key, &made);
        // A look at a key that cannot be made sees what an open sees.
        if (status != ERROR_SUCCESS && use == KeyUse::Read)
            status = lookFirst ? ERROR_FILE_NOT_FOUND : open();
    }
    if (status != ERROR_SUCCESS) {
        m_key.reset();
        m_keyError = status;
    }
    m_keyMissing = status == ERROR_FILE_NOT_FOUND;
    if (made) {
        m_listing = KeyListing{};
        m_foundEmpty = true; // removed again if the session writes nothing
    }
    return m_key.get();
}

template <typename Call>
std::optional<LSTATUS> JournalSession::OnKey(KeyUse use, const Call& call) const {
    for (int attempt = 0;; ++attempt) {
        const HKEY key = Key(use);
        if (key == nullptr)
            return std::nullopt;
        const LSTATUS status = call(key);
        if (status != ERROR_KEY_DELETED || attempt > 0)
            return status;
        m_key.reset();
    }
}

JournalContents JournalSession::ReadAll() const {
    JournalContents contents;
    Key(KeyUse::Read); // a holder's first look may make the key, and list it so
    // Emptied or made under this lock by this session: the key has no record to list, and only
    // a pending value that a live holder wrote since, which a recovery leaves alone.
    if (m_listing && m_listing->complete && m_listing->others.empty() && m_listing->pending == 0) {
        m_foundEmpty = true;
        return contents;
    }
    bool empty = false;
    const std::optional<LSTATUS> listed = OnKey(KeyUse::Read, [&](HKEY key) {
        contents = JournalContents{};
        return ListValues(key, Machine(), contents, empty);
    });
    if (!listed && !m_keyMissing) // no journal is an empty one
        contents.bad.push_back({std::wstring(), "the journal's key cannot be opened", false});
    // A key left empty: by a process that ended before it removed it, say.
    m_foundEmpty = m_foundEmpty || (listed == ERROR_SUCCESS && empty);
    return contents;
}

std::optional<KeyListing> JournalSession::OnlyRecordOf(const GUID& scheme) const {
    const std::wstring name = RecordName(scheme);
    std::optional<KeyListing> only;
    OnKey(KeyUse::Read, [&](HKEY key) {
        only.reset();
        DWORD values = 0;
        const LSTATUS status =
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS || values > 1)
            return status;
        KeyListing listing;
        if (values == 1) {
            const ValueRead value = ReadValue(key, name);
            if (value.status != ERROR_SUCCESS)
                return value.status == ERROR_KEY_DELETED ? value.status : ERROR_SUCCESS;
            listing.others.push_back(ListedValue{name, value.type, value.bytes});
        }
        only = std::move(listing);
        return ERROR_SUCCESS;
    });
    return only;
}

std::vector<PendingHold> JournalSession::Pending(const GUID& scheme) const {
    // Holders write their own values without the lock, the key too if need be: one found
    // missing before may be there now.
    m_keyMissing = false;
    std::vector<PendingHold> found;
    // A key whose one value is the scheme's record has no pending value: two calls, where a
    // pass over the values costs Wine three for a record.
    if (std::optional<KeyListing> only = OnlyRecordOf(scheme)) {
        m_listing = std::move(only);
        return found;
    }
    KeyListing listing;
    const std::optional<LSTATUS> listed = OnKey(KeyUse::Read, [&](HKEY key) {
        found.clear();
        listing = KeyListing{};
        return ListPending(key, Machine(), found, &listing);
    });
    if (listed == ERROR_SUCCESS)
        m_listing = std::move(listing);
    else
        m_listing.reset();
    return found;
}

const ListedValue* JournalSession::Listed(const std::wstring& name) const {
    if (!m_listing || !m_listing->complete)
        return nullptr;
    for (const ListedValue& value : m_listing->others)
        if (value.name == name)
            return &value;
    return nullptr;
}

void JournalSession::NoteWritten(const std::wstring& name, const std::vector<BYTE>& bytes) {
    if (!m_listing)
        return;
    for (ListedValue& value : m_listing->others) {
        if (value.name == name) {
            value.type = REG_BINARY;
            value.bytes = bytes;
            return;
        }
    }
    m_listing->others.push_back(ListedValue{name, REG_BINARY, bytes});
}

void JournalSession::NoteRemoved(const std::wstring& name) {
    if (!m_listing)
        return;
    if (IsPendingName(name)) {
        m_listing.reset(); // the count of pending values no longer says which are left
        return;
    }
    auto& others = m_listing->others;
    others.erase(std::remove_if(others.begin(), others.end(),
                                [&](const ListedValue& value) { return value.name == name; }),
                 others.end());
}

std::optional<HoldRecord> JournalSession::Read(const GUID& scheme, bool* newer) {
    if (newer != nullptr)
        *newer = false;
    const std::wstring name = RecordName(scheme);
    ValueRead value;
    if (m_listing && m_listing->complete) {
        // Records change only under the lock: the last pass shows this one as it is.
        if (const ListedValue* listed = Listed(name)) {
            value.status = ERROR_SUCCESS;
            value.present = true;
            value.type = listed->type;
            value.bytes = listed->bytes;
        }
    } else {
        OnKey(KeyUse::Read, [&](HKEY key) {
            value = ReadValue(key, name);
            return value.status;
        });
    }
    if (!value.present)
        return std::nullopt;
    DecodeResult decoded = DecodeValue(value, Machine(), scheme);
    if (newer != nullptr)
        *newer = decoded.error == DecodeError::Newer;
    if (!decoded.record && decoded.error != DecodeError::Newer)
        RemoveValue(name); // never followed; the holder that reads it records afresh
    return std::move(decoded.record);
}

bool JournalSession::Write(const HoldRecord& record) {
    const std::vector<BYTE> bytes = EncodeRecord(record, Machine());
    const std::wstring name = RecordName(record.scheme);
    const std::optional<LSTATUS> status = OnKey(KeyUse::Write, [&](HKEY key) {
        return RegSetValueExW(key, name.c_str(), 0, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size()));
    });
    m_writeError = status.value_or(m_keyError);
    const bool written = m_writeError == ERROR_SUCCESS;
    if (written)
        NoteWritten(name, bytes);
    else
        m_listing.reset(); // the write may have gone through all the same
    m_foundEmpty = m_foundEmpty && !written;
    return written;
}

bool JournalSession::Flush() {
    return OnKey(KeyUse::Read, [](HKEY key) { return RegFlushKey(key); }) == ERROR_SUCCESS;
}

bool JournalSession::Remove(const GUID& scheme) {
    return RemoveValue(RecordName(scheme));
}

bool JournalSession::RemoveValue(const std::wstring& name) {
    const std::optional<LSTATUS> status =
        OnKey(KeyUse::Read, [&](HKEY key) { return RegDeleteValueW(key, name.c_str()); });
    if (!status)
        return m_keyMissing; // nothing there to remove
    if (*status == ERROR_SUCCESS || *status == ERROR_FILE_NOT_FOUND)
        NoteRemoved(name);
    else
        m_listing.reset();
    m_removed = m_removed || *status == ERROR_SUCCESS;
    return *status == ERROR_SUCCESS || *status == ERROR_FILE_NOT_FOUND;
}

} // namespace ksidle
