#pragma once

#include "sim_control.h"
#include "unique_resource.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// Where the simulated schemes and the active scheme live. The library's log, failures and gates
// are per process; the schemes go through this interface so that a store shared between
// processes can take the place of the in-process one. Callers serialise access (the library's
// state lock); results are Win32 error codes.
namespace ksidle::sim {

using SettingValues = std::array<DWORD, kSimSettingCount>;

// A setting index that a store accepts.
inline bool ValidSetting(int setting) {
    return setting >= 0 && setting < kSimSettingCount;
}

// What the power notifications tell of the machine: counts that every activation, suspend and
// resume raises (never lowered, so that a listener tells a change by a count it has not seen),
// and the power source as GUID_ACDC_POWER_SOURCE gives it.
struct PowerEvents {
    DWORD activations = 0;
    DWORD suspends = 0;
    DWORD resumes = 0;
    DWORD source = kSimMainsPower;
};

enum class MachineEvent { Suspend, Resume };

inline bool ValidPowerSource(DWORD source) {
    return source == kSimMainsPower || source == kSimBatteryPower || source == kSimShortTermPower;
}

// The power-policy library answers `error` to every write of one value of one scheme.
struct WriteRefusal {
    GUID scheme;
    int setting; // indexes kIdleSettingIds
    bool ac;
    DWORD error;
};

// A Windows policy fixes one setting for one power source: its value is in effect whatever the
// schemes store.
struct PolicyOverride {
    int setting; // indexes kIdleSettingIds
    bool ac;
    DWORD value;
};

class SchemeStore {
public:
    virtual ~SchemeStore() = default;

    // Also puts the power source back to mains and lifts every policy; the event counts and
    // listeners stay.
    virtual void Clear() = 0;
    // ERROR_ALREADY_EXISTS when a scheme with this GUID is present.
    virtual DWORD Add(const GUID& scheme, const std::wstring& friendlyName, const SettingValues& ac,
                      const SettingValues& dc) = 0;
    virtual DWORD Remove(const GUID& scheme) = 0;

    // Schemes in insertion order; ERROR_NO_MORE_ITEMS past the end.
    virtual DWORD SchemeAt(DWORD index, GUID& scheme) const = 0;
    virtual DWORD FriendlyName(const GUID& scheme, std::wstring& name) const = 0;
    virtual DWORD SetFriendlyName(const GUID& scheme, const std::wstring& name) = 0;

    // ERROR_FILE_NOT_FOUND when no scheme is active.
    virtual DWORD Active(GUID& scheme) const = 0;
    // Also puts the scheme's stored values into effect, as the platform's activation does, and
    // counts the activation.
    virtual DWORD SetActive(const GUID& scheme) = 0;

    // `setting` indexes kIdleSettingIds.
    virtual DWORD Value(const GUID& scheme, int setting, bool ac, DWORD& value) const = 0;
    // Stores only: what is in effect changes at the next activation. ERROR_FILE_NOT_FOUND also
    // for a setting the scheme does not carry.
    virtual DWORD SetValue(const GUID& scheme, int setting, bool ac, DWORD value) = 0;
    // The scheme no longer carries the setting, for either power source: its reads and writes
    // answer ERROR_FILE_NOT_FOUND, and its activation puts no value of it into effect, until the
    // schemes are emptied or replaced.
    virtual DWORD Drop(const GUID& scheme, int setting) = 0;

    // The values in effect: a policy's where one overrides the value, otherwise those of the
    // active scheme at its last activation, which outlast the removal of that scheme;
    // ERROR_FILE_NOT_FOUND when neither is there.
    virtual DWORD ValueInEffect(int setting, bool ac, DWORD& value) const = 0;

    // The policies go with the machine, not with a scheme: only Clear and their lifting end them.
    // ERROR_FILE_NOT_FOUND when no policy overrides the value.
    virtual DWORD Policy(int setting, bool ac, DWORD& value) const = 0;
    virtual DWORD SetPolicy(int setting, bool ac, DWORD value) = 0;
    // ERROR_SUCCESS also when there was none.
    virtual DWORD LiftPolicy(int setting, bool ac) = 0;
    // In the order of the settings, AC before DC.
    virtual std::vector<PolicyOverride> Policies() const = 0;

    // Refused writes go with their scheme: Clear and the scheme's removal end them.
    // ERROR_SUCCESS when writes of the value are not refused.
    virtual DWORD Refusal(const GUID& scheme, int setting, bool ac) const = 0;
    // error ERROR_SUCCESS lifts the refusal; ERROR_FILE_NOT_FOUND for an unknown scheme.
    virtual DWORD SetRefusal(const GUID& scheme, int setting, bool ac, DWORD error) = 0;
    virtual std::vector<WriteRefusal> Refusals() const = 0;
    virtual void ClearRefusals() = 0;

    virtual PowerEvents Events() const = 0;
    // One of the kSim...Power values; ERROR_INVALID_PARAMETER for any other.
    virtual DWORD SetPowerSource(DWORD source) = 0;
    virtual DWORD Count(MachineEvent event) = 0;

    // The processes (by id) whose registrations hear of the events, each through its wake event.
    virtual std::vector<DWORD> Listeners() const = 0;
    virtual DWORD AddListener(DWORD processId) = 0;
    virtual DWORD RemoveListener(DWORD processId) = 0;
};

// The store of this process, created on first use.
std::unique_ptr<SchemeStore> CreateProcessStore();

// A Wine prefix prepared as a simulated machine has this key in HKEY_LOCAL_MACHINE (the 64-bit
// view, so that 32- and 64-bit programs share it); its schemes live there.
constexpr wchar_t kSharedStoreKey[] = L"Software\\ksidle\\SimulatedPower";
// Guards the shared store across the processes of the prefix.
constexpr wchar_t kSharedStoreMutex[] = L"ksidle.SimulatedPower.Store";

// The prefix's store and the named mutex that every access to it must hold; both null when the
// prefix is no simulated machine (or its key or mutex cannot be opened).
struct SharedStore {
    std::unique_ptr<SchemeStore> store;
    UniqueHandle lock;
};
SharedStore OpenSharedStore();

// Replaces every scheme with the platform's three standard ones, Balanced active.
DWORD LoadStandardSchemes(SchemeStore& store);

} // namespace ksidle::sim
