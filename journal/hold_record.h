#pragma once

#include "scheme_values.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The journal's record of one held scheme: what to put back, and who holds it. A record is
// stored whole as one registry value, so a holder killed in the middle of an update leaves the
// old record or the new one, never a mix. Every version reads the records of the versions before
// it, and tells apart from a damaged one a record of a later version, which it leaves alone.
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
    // The values the record holds; the others are no part of it, in toPutBack or in what its
    // holders write. By default those that every hold holds.
    ValueMask held = kAlwaysHeld;
    ValueMask neverRead = 0; // values of toPutBack that are no value of the scheme's own
    std::vector<HolderEntry> holders;

    HolderEntry* Find(const HolderId& id);
    // Drops the holder's entry; false when it had none.
    bool Remove(const HolderId& id);
};

// Identifies the machine a record belongs to, so that a journal carried to another machine (a
// roaming profile, a restored backup) is never followed there.
using MachineId = GUID;

// Limits that every version keeps, so that none takes another one's record for a damaged one.
constexpr std::size_t kMaxHolders = 64;
constexpr std::size_t kProgramNameChars = 32; // longer names are cut; they are only shown
constexpr std::size_t kLargestRecord = 16384; // bytes

// A sound record that this version cannot read whole: of a later version's format, or naming a
// value of a setting this version does not know. It is left as it is for a version that reads
// it. The start that every version keeps tells its scheme and its holders.
struct NewerRecord {
    GUID scheme{};
    DWORD version = 0;
    std::vector<HolderEntry> holders; // their id, since and program; what they write is not known
    std::string why;                  // "record version 4", or the value this version does not know
};

// In the format that the oldest version able to carry it reads.
std::vector<BYTE> EncodeRecord(const HoldRecord& record, const MachineId& machine);

enum class DecodeError {
    None,
    WrongSize,      // too short, too long, or a holder count that does not fit
    WrongFormat,    // not a hold record, or one of a version before 2
    DamagedContent, // the checksum does not match
    OtherMachine,
    OtherScheme, // the record names another scheme than its value name
    TooManyHolders,
    Newer, // a sound record that this version cannot read: DecodeResult::newer tells of it
};

const char* DecodeErrorText(DecodeError error);

struct DecodeResult {
    std::optional<HoldRecord> record;
    DecodeError error = DecodeError::None;
    std::optional<NewerRecord> newer; // with DecodeError::Newer
    // The values in the order the record lists them (with a record).
    std::vector<std::size_t> listed;
};

// Anything that is not exactly a record of this machine for this scheme is refused.
DecodeResult DecodeRecord(const BYTE* bytes, std::size_t size, const MachineId& machine,
                          const GUID& expectedScheme);

// A mask of a record's values in the record's own terms, in which bit k stands for the k-th value
// the record lists (as a holder's own value keeps what it knows), and back. EncodeRecord lists
// the values a record holds in their order among the scheme's values.
DWORD ToListedMask(ValueMask mask, ValueMask held);
ValueMask FromListedMask(DWORD mask, const std::vector<std::size_t>& listed);

} // namespace ksidle
