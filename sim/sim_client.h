#pragma once

#include "sim_control.h"
#include "unique_resource.h"

#include <windows.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

// Drives the simulated power-policy library from tests, the demo and the benchmark.
namespace ksidle::sim {

using Values = std::array<DWORD, kSimSettingCount>;

// <folder of the running program>\sim\PowrProf.dll
std::wstring SimDllPath();
// The variant lacking one entry point: <folder>\sim\no-<entry point>\PowrProf.dll
std::wstring SimVariantPath(const std::wstring& missingEntryPoint);

// The pause between monitor cycles that the library answers a module of this process and of
// every process it starts from now on (see SimGetCyclePause); 0: none, the module's own.
void SetCyclePause(DWORD milliseconds);

// "PowerEnumerate" for SimFn_PowerEnumerate, "?" outside the table.
const char* SimFunctionName(int function);
// The braced upper-case text of a GUID, as in "{54533251-82BE-4824-96C1-47B60B740D00}".
std::string GuidText(const GUID& guid);
// One line per call for failure messages, as in
// "PowerWriteACValueIndex {scheme} {subgroup} {setting} 99 -> 0".
std::string Describe(const SimCall& call);

// Loads the library by full path and resolves every control function; throws
// std::runtime_error naming the path or the function when that fails. Frees the library when
// it goes.
class SimClient {
public:
    explicit SimClient(const std::wstring& path = SimDllPath());
    // Takes over a library loaded elsewhere (the system's, on a simulated machine); frees it
    // when it goes, also when a control function is missing.
    explicit SimClient(UniqueModule module);

    HMODULE module() const { return m_module.get(); }

    void Reset() const;
    bool UsesSharedStore() const;
    bool LoadStandardSchemes() const;
    bool AddScheme(const GUID& scheme, const std::wstring& name, const Values& ac,
                   const Values& dc) const;
    bool RemoveScheme(const GUID& scheme) const;
    bool SetFriendlyName(const GUID& scheme, const std::wstring& name) const;

    bool SetActive(const GUID& scheme) const;
    GUID Active() const; // the null GUID when no scheme is active
    bool SetValue(const GUID& scheme, const GUID& setting, bool ac, DWORD value) const;
    // Throws std::runtime_error for an unknown scheme or setting.
    DWORD Value(const GUID& scheme, const GUID& setting, bool ac) const;
    // Whether the scheme carries the setting's value (a read of it succeeds).
    bool Carries(const GUID& scheme, const GUID& setting, bool ac) const;
    // The scheme no longer carries the setting (SimDropSetting); false for an unknown one.
    bool DropSetting(const GUID& scheme, const GUID& setting) const;
    // A value in effect: a policy's, or the active scheme's at its last activation. Throws
    // std::runtime_error when nothing was activated or the setting is unknown.
    DWORD ValueInEffect(const GUID& setting, bool ac) const;

    std::vector<SimCall> Log() const;
    DWORD LogCount() const;
    // False past the end of the log.
    bool LogEntry(DWORD index, SimCall& call) const;
    void ClearLog() const;

    // nth 0 fails every call from now on, nth n only the n-th call from now.
    void Fail(int function, DWORD nth, DWORD error) const;
    void ClearFailures() const;

    // Writes of one value of one scheme answer `error` (0 lifts the refusal), in every process
    // of a simulated machine; false for an unknown scheme or setting.
    bool RefuseWrite(const GUID& scheme, const GUID& setting, bool ac, DWORD error) const;
    std::vector<SimWriteRefusal> WriteRefusals() const;
    void ClearWriteRefusals() const;

    // A Windows policy fixes one setting of one power source at `value`, in every process of a
    // simulated machine; false for an unknown setting.
    bool SetPolicy(const GUID& setting, bool ac, DWORD value) const;
    bool LiftPolicy(const GUID& setting, bool ac) const;
    std::vector<SimPolicyOverride> Policies() const;
    void ClearPolicies() const;
    // PowerSettingAccessCheck's calls in this process since Reset.
    DWORD AccessChecks() const;

    void SetCallEvent(int function, HANDLE event) const;
    void SetCallGate(int function, HANDLE entered, HANDLE release) const;

    // GUIDs handed out by PowerGetActiveScheme and not yet given back with LocalFree.
    DWORD HeldActiveSchemes() const;

    // Power notifications (see sim_control.h): whether this process's registrations are taken,
    // the power source they tell (kSim...Power), a suspend and a resume, and what was
    // registered and called back.
    void SetNotifications(bool on) const;
    bool SetPowerSource(DWORD source) const;
    DWORD PowerSource() const;
    bool Suspend() const;
    bool Resume() const;
    SimNotificationCounts NotificationCounts() const;
    void SetCallbackEvent(HANDLE event) const;

private:
    void ResolveAll();
    template <typename Fn> void Resolve(Fn& fn, const char* name);

    UniqueModule m_module;
    decltype(&::SimReset) m_reset = nullptr;
    decltype(&::SimUsesSharedStore) m_usesSharedStore = nullptr;
    decltype(&::SimLoadStandardSchemes) m_loadStandardSchemes = nullptr;
    decltype(&::SimAddScheme) m_addScheme = nullptr;
    decltype(&::SimRemoveScheme) m_removeScheme = nullptr;
    decltype(&::SimSetFriendlyName) m_setFriendlyName = nullptr;
    decltype(&::SimSetActiveScheme) m_setActive = nullptr;
    decltype(&::SimGetActiveScheme) m_getActive = nullptr;
    decltype(&::SimSetValue) m_setValue = nullptr;
    decltype(&::SimGetValue) m_getValue = nullptr;
    decltype(&::SimDropSetting) m_dropSetting = nullptr;
    decltype(&::SimGetValueInEffect) m_getValueInEffect = nullptr;
    decltype(&::SimGetLogCount) m_logCount = nullptr;
    decltype(&::SimGetLogEntry) m_logEntry = nullptr;
    decltype(&::SimClearLog) m_clearLog = nullptr;
    decltype(&::SimFailCall) m_failCall = nullptr;
    decltype(&::SimClearFailures) m_clearFailures = nullptr;
    decltype(&::SimRefuseWrite) m_refuseWrite = nullptr;
    decltype(&::SimGetWriteRefusal) m_writeRefusal = nullptr;
    decltype(&::SimClearWriteRefusals) m_clearWriteRefusals = nullptr;
    decltype(&::SimSetPolicy) m_setPolicy = nullptr;
    decltype(&::SimLiftPolicy) m_liftPolicy = nullptr;
    decltype(&::SimGetPolicy) m_policy = nullptr;
    decltype(&::SimClearPolicies) m_clearPolicies = nullptr;
    decltype(&::SimGetAccessCheckCount) m_accessChecks = nullptr;
    decltype(&::SimSetCallEvent) m_setCallEvent = nullptr;
    decltype(&::SimSetCallGate) m_setCallGate = nullptr;
    decltype(&::SimGetHeldActiveSchemes) m_heldActiveSchemes = nullptr;
    decltype(&::SimSetNotifications) m_setNotifications = nullptr;
    decltype(&::SimSetPowerSource) m_setPowerSource = nullptr;
    decltype(&::SimGetPowerSource) m_getPowerSource = nullptr;
    decltype(&::SimSuspend) m_suspend = nullptr;
    decltype(&::SimResume) m_resume = nullptr;
    decltype(&::SimGetNotificationCounts) m_notificationCounts = nullptr;
    decltype(&::SimSetCallbackEvent) m_setCallbackEvent = nullptr;
};

} // namespace ksidle::sim

// Lets GoogleTest print logged calls readably.
void PrintTo(const SimCall& call, std::ostream* os);
