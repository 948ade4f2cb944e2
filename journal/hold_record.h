#pragma once

#include "scheme_values.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The journal's record of one held scheme: what to put back, and who holds it. A record is
// stored whole as one registry value, so a holder killed in the middle of an update leaves the
// old record or the new one, never a mix.
namespace ksidle {

// A process, told apart from a later one that got the same id by its creation time.
struct HolderId {
    DWORD processId = 0;
    ULONGLONG creationTime = 0; // FILETIME, 100 ns since 1601, UTC
};

bool operator==(const HolderId& a, const HolderId& b);

struct HolderEntry {
    HolderId id;
    ULONGLONG since = 0;  // FILETIME, when it took the scheme over
    std::wstring program; // the holder's program file name, for people reading the journal
    SchemeValues written; // what this holder writes into the scheme
};

struct HoldRecord {
    GUID scheme{};
    SchemeValues toPutBack;
    ValueMask neverRead = 0; // values of toPutBack that are no value of the scheme's own
    std::vector<HolderEntry> holders;

    HolderEntry* Find(const HolderId& id);
    // Drops the holder's entry; false when it had none.
    bool Remove(const HolderId& id);
};

// Identifies the machine a record belongs to, so that a journal carried to another machine (a
// roaming profile, a restored backup) is never followed there.
using MachineId = GUID;

constexpr std::size_t kMaxHolders = 64;
constexpr std::size_t kProgramNameChars = 32; // longer names are cut; they are only shown

std::vector<BYTE> EncodeRecord(const HoldRecord& record, const MachineId& machine);

enum class DecodeError {
    None,
    WrongSize,      // too short, too long, or a holder count that does not fit
    WrongFormat,    // not a record of this kind or version
    DamagedContent, // the checksum does not match
    OtherMachine,
    OtherScheme, // the record names another scheme than its value name
    TooManyHolders,
};

const char* DecodeErrorText(DecodeError error);

struct DecodeResult {
    std::optional<HoldRecord> record;
    DecodeError error = DecodeError::None;
};

// Anything that is not exactly a record of this machine for this scheme is refused.
DecodeResult DecodeRecord(const BYTE* bytes, std::size_t size, const MachineId& machine,
                          const GUID& expectedScheme);

} // namespace ksidle
