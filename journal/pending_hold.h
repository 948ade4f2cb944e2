#pragma once

#include "hold_record.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// A holder's own part of the journal: what it holds that the shared record does not show yet,
// because the lock was not to be had. Only the holder writes it, so it needs no lock; it lives
// beside the records, one REG_BINARY value per holder and scheme, named
// "{scheme}.<process id>.<creation time>". Whoever has the lock folds it into the scheme's
// record; the holder removes it once the record shows it, anyone once its holder is gone.
namespace ksidle {

struct PendingHold {
    std::wstring name;
    HolderId holder;
    ValueMask known = 0; // values of record.toPutBack that the shared record lacks
    HoldRecord record;   // the scheme, its values as the holder knows them, its one entry
};

// Whether a value of the journal's key is a holder's own one rather than a record.
bool IsPendingName(const std::wstring& name);

// This process's own value for record.scheme (record holds this process's entry only).
bool WritePending(const std::wstring& keyPath, const MachineId& machine, const HoldRecord& record,
                  ValueMask known);
void RemovePending(const std::wstring& keyPath, const GUID& scheme);
void RemovePendingValue(const std::wstring& keyPath, const std::wstring& name);

// Every sound pending value of this machine; values that are none are left alone.
std::vector<PendingHold> ReadPending(const std::wstring& keyPath, const MachineId& machine);
// The values of the journal's key besides the sound pending ones, as one pass over it found
// them: what a session under the lock needs not ask the registry for again.
struct ListedValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
struct KeyListing {
    std::vector<ListedValue> others; // records and whatever else is no sound pending value
    std::size_t pending = 0;         // values named as pending ones, sound or not
    bool complete = true;            // false when a value could not be read whole
};

// A value of the journal's key as a pending hold; nothing when it is none.
std::optional<PendingHold> DecodePending(const std::wstring& name, DWORD type, const BYTE* bytes,
                                         std::size_t size, const MachineId& machine);
// The same of a key that is open; ERROR_KEY_DELETED, with nothing listed, when it was deleted
// since it was opened. rest, when given, gets every other value of the pass.
LSTATUS ListPending(HKEY key, const MachineId& machine, std::vector<PendingHold>& found,
                    KeyListing* rest = nullptr);

// The scheme's record as the last writer left it, read without the lock: a record is one value,
// so a read sees all of one version. newer, when given, is set when the scheme has a record of a
// later version, which reads as none.
std::optional<HoldRecord> ReadRecordUnlocked(const std::wstring& keyPath, const MachineId& machine,
                                             const GUID& scheme, bool* newer = nullptr);

// The pending hold's values it knows into record, and its entry when record lacks it.
void Fold(HoldRecord& record, const PendingHold& pending);

} // namespace ksidle
