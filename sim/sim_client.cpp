#include "sim_client.h"

#include "guid_text.h"
#include "module_path.h"
#include "proc_address.h"
#include "text.h"

#include <iterator>
#include <stdexcept>
#include <utility>

namespace ksidle::sim {
namespace {

// Built from the same list as the SimFunction enum, so an enum value is also the index of its
// name.
constexpr const char* kFunctionNames[] = {
#define POWER_POLICY_ENTRY(name) #name,
#include "power_policy_entry_points.inc"
};
static_assert(std::size(kFunctionNames) == SimFn_Count, "a name for every simulated function");

std::wstring ExeFolder() {
    const std::wstring folder = ProgramFolder();
    // An empty folder would turn the results below into paths starting at the root of the current
    // drive, so it must not get through.
    if (folder.empty())
        throw std::runtime_error("GetModuleFileNameW failed");
    return folder;
}

std::string GuidArgument(BOOL has, const GUID& guid) {
    return has ? GuidText(guid) : "null";
}

std::string Arguments(const SimCall& call) {
    const std::string scheme = GuidArgument(call.hasScheme, call.scheme);
    const std::string values = scheme + " " + GuidArgument(call.hasSubgroup, call.subgroup) + " " +
                               GuidArgument(call.hasSetting, call.setting);
    // Only the fields that matter to the function are printed. The default case covers calls
    // described by the three GUIDs and a value, such as PowerWriteACValueIndex.
    switch (call.function) {
    case SimFn_PowerSetActiveScheme:
    case SimFn_PowerGetActiveScheme:
        return scheme;
    case SimFn_PowerEnumerate:
        return values + " access " + std::to_string(call.accessFlags) + " index " +
               std::to_string(call.index) + " size " + std::to_string(call.bufferSize);
    case SimFn_PowerReadFriendlyName:
        return values + " size " + std::to_string(call.bufferSize);
    case SimFn_PowerReadACValue:
    case SimFn_PowerReadDCValue:
        return values + " size " + std::to_string(call.bufferSize) + " " +
               std::to_string(call.value);
    default:
        return values + " " + std::to_string(call.value);
    }
}

} // namespace

std::wstring SimDllPath() {
    return ExeFolder() + L"\\sim\\PowrProf.dll";
}

std::wstring SimVariantPath(const std::wstring& missingEntryPoint) {
    return ExeFolder() + L"\\sim\\no-" + missingEntryPoint + L"\\PowrProf.dll";
}

void SetCyclePause(DWORD milliseconds) {
    const std::wstring text = std::to_wstring(milliseconds);
    // A null value deletes the variable, so after 0 the processes started later inherit no setting
    // at all.
    SetEnvironmentVariableW(kSimCyclePauseVariable, milliseconds != 0 ? text.c_str() : nullptr);
}

const char* SimFunctionName(int function) {
    return function >= 0 && function < SimFn_Count ? kFunctionNames[function] : "?";
}

std::string GuidText(const GUID& guid) {
    return Utf8(GuidString(guid));
}

// A PowerGetActiveScheme call without a scheme GUID and with result 0 reads "PowerGetActiveScheme
// null -> 0".
std::string Describe(const SimCall& call) {
    return std::string(SimFunctionName(call.function)) + " " + Arguments(call) + " -> " +
           std::to_string(call.result);
}

// Loading a path this process already has loaded only adds a reference, so two clients of one path
// see the same log and rules.
SimClient::SimClient(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {
    if (!m_module) {
        throw std::runtime_error("cannot load " + Utf8(path) + " (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    ResolveAll();
}

SimClient::SimClient(UniqueModule module) : m_module(std::move(module)) {
    // Checked before resolving, so that a failed load is not reported as a missing function.
    if (!m_module)
        throw std::runtime_error("no simulated library loaded");
    ResolveAll();
}

// A throw from here leaves the constructor, whose members then free the library.
void SimClient::ResolveAll() {
    Resolve(m_reset, "SimReset");
    Resolve(m_usesSharedStore, "SimUsesSharedStore");
    Resolve(m_loadStandardSchemes, "SimLoadStandardSchemes");
    Resolve(m_addScheme, "SimAddScheme");
    Resolve(m_removeScheme, "SimRemoveScheme");
    Resolve(m_setFriendlyName, "SimSetFriendlyName");
    Resolve(m_setActive, "SimSetActiveScheme");
    Resolve(m_getActive, "SimGetActiveScheme");
    Resolve(m_setValue, "SimSetValue");
    Resolve(m_getValue, "SimGetValue");
    Resolve(m_dropSetting, "SimDropSetting");
    Resolve(m_getValueInEffect, "SimGetValueInEffect");
    Resolve(m_logCount, "SimGetLogCount");
    Resolve(m_logEntry, "SimGetLogEntry");
    Resolve(m_clearLog, "SimClearLog");
    Resolve(m_failCall, "SimFailCall");
    Resolve(m_clearFailures, "SimClearFailures");
    Resolve(m_refuseWrite, "SimRefuseWrite");
    Resolve(m_writeRefusal, "SimGetWriteRefusal");
    Resolve(m_clearWriteRefusals, "SimClearWriteRefusals");
    Resolve(m_setPolicy, "SimSetPolicy");
    Resolve(m_liftPolicy, "SimLiftPolicy");
    Resolve(m_policy, "SimGetPolicy");
    Resolve(m_clearPolicies, "SimClearPolicies");
    Resolve(m_accessChecks, "SimGetAccessCheckCount");
    Resolve(m_setCallEvent, "SimSetCallEvent");
    Resolve(m_setCallGate, "SimSetCallGate");
    Resolve(m_heldActiveSchemes, "SimGetHeldActiveSchemes");
    Resolve(m_setNotifications, "SimSetNotifications");
    Resolve(m_setPowerSource, "SimSetPowerSource");
    Resolve(m_getPowerSource, "SimGetPowerSource");
    Resolve(m_suspend, "SimSuspend");
    Resolve(m_resume, "SimResume");
    Resolve(m_notificationCounts, "SimGetNotificationCounts");
    Resolve(m_setCallbackEvent, "SimSetCallbackEvent");
}

// Fn is deduced from the member, whose type comes from the declaration in sim_control.h. The
// compiler cannot check the name against it: a string naming another export would be called with
// the wrong signature.
template <typename Fn> void SimClient::Resolve(Fn& fn, const char* name) {
    fn = ProcAddress<Fn>(m_module.get(), name);
    if (fn == nullptr)
        throw std::runtime_error(std::string("the simulated library lacks ") + name);
}

void SimClient::Reset() const {
    m_reset();
}

bool SimClient::UsesSharedStore() const {
    return m_usesSharedStore() != FALSE;
}

bool SimClient::LoadStandardSchemes() const {
    return m_loadStandardSchemes() != FALSE;
}

bool SimClient::AddScheme(const GUID& scheme, const std::wstring& name, const Values& ac,
                          const Values& dc) const {
    return m_addScheme(&scheme, name.c_str(), ac.data(), dc.data()) != FALSE;
}

bool SimClient::RemoveScheme(const GUID& scheme) const {
    return m_removeScheme(&scheme) != FALSE;
}

bool SimClient::SetFriendlyName(const GUID& scheme, const std::wstring& name) const {
    return m_setFriendlyName(&scheme, name.c_str()) != FALSE;
}

bool SimClient::SetActive(const GUID& scheme) const {
    return m_setActive(&scheme) != FALSE;
}

GUID SimClient::Active() const {
    GUID active{};
    if (!m_getActive(&active))
        return GUID{};
    return active;
}

bool SimClient::SetValue(const GUID& scheme, const GUID& setting, bool ac, DWORD value) const {
    return m_setValue(&scheme, &setting, ac ? TRUE : FALSE, value) != FALSE;
}

bool SimClient::Carries(const GUID& scheme, const GUID& setting, bool ac) const {
    DWORD value = 0;
    return m_getValue(&scheme, &setting, ac ? TRUE : FALSE, &value) != FALSE;
}

bool SimClient::DropSetting(const GUID& scheme, const GUID& setting) const {
    return m_dropSetting(&scheme, &setting) != FALSE;
}

DWORD SimClient::Value(const GUID& scheme, const GUID& setting, bool ac) const {
    DWORD value = 0;
    // Thrown rather than returned as 0, because 0 is also a legitimate stored value.
    if (!m_getValue(&scheme, &setting, ac ? TRUE : FALSE, &value)) {
        throw std::runtime_error("no value for " + GuidText(setting) + " in " + GuidText(scheme));
    }
    return value;
}

// After SetValue stores 99 in the active scheme, Value returns 99 while this still returns the old
// number, until SetActive activates the scheme again.
DWORD SimClient::ValueInEffect(const GUID& setting, bool ac) const {
    DWORD value = 0;
    if (!m_getValueInEffect(&setting, ac ? TRUE : FALSE, &value))
        throw std::runtime_error("no value in effect for " + GuidText(setting));
    return value;
}

DWORD SimClient::LogCount() const {
    return m_logCount();
}

bool SimClient::LogEntry(DWORD index, SimCall& call) const {
    return m_logEntry(index, &call) != FALSE;
}

std::vector<SimCall> SimClient::Log() const {
    std::vector<SimCall> log;
    // Only a size hint: if the count is 3 and a fourth call is logged during the loop, all four
    // are returned.
    log.reserve(m_logCount());
    SimCall call{};
    // Entries may be added meanwhile by another thread; take what is there now, in order.
    for (DWORD i = 0; m_logEntry(i, &call); ++i)
        log.push_back(call);
    return log;
}

void SimClient::ClearLog() const {
    m_clearLog();
}

// With nth 3 the first two calls go through, the third returns the error and disarms the rule, and
// later calls go through again. With nth 0 the rule stays until it is replaced or cleared.
void SimClient::Fail(int function, DWORD nth, DWORD error) const {
    m_failCall(function, nth, error);
}

void SimClient::ClearFailures() const {
    m_clearFailures();
}

bool SimClient::RefuseWrite(const GUID& scheme, const GUID& setting, bool ac, DWORD error) const {
    return m_refuseWrite(&scheme, &setting, ac ? TRUE : FALSE, error) != FALSE;
}

std::vector<SimWriteRefusal> SimClient::WriteRefusals() const {
    std::vector<SimWriteRefusal> refusals;
    SimWriteRefusal refusal{};
    for (DWORD i = 0; m_writeRefusal(i, &refusal); ++i)
        refusals.push_back(refusal);
    return refusals;
}

void SimClient::ClearWriteRefusals() const {
    m_clearWriteRefusals();
}

bool SimClient::SetPolicy(const GUID& setting, bool ac, DWORD value) const {
    return m_setPolicy(&setting, ac ? TRUE : FALSE, value) != FALSE;
}

bool SimClient::LiftPolicy(const GUID& setting, bool ac) const {
    return m_liftPolicy(&setting, ac ? TRUE : FALSE) != FALSE;
}

std::vector<SimPolicyOverride> SimClient::Policies() const {
    std::vector<SimPolicyOverride> policies;
    SimPolicyOverride policy{};
    for (DWORD i = 0; m_policy(i, &policy); ++i)
        policies.push_back(policy);
    return policies;
}

void SimClient::ClearPolicies() const {
    m_clearPolicies();
}

DWORD SimClient::AccessChecks() const {
    return m_accessChecks();
}

// The event is set after the call has been logged, so a thread woken by it can look for the entry.
// Clear it here before closing the handle.
void SimClient::SetCallEvent(int function, HANDLE event) const {
    m_setCallEvent(function, event);
}

// A call held at the gate has not been logged yet and waits without a timeout. Clearing the gate
// does not wake it, since it already took its copy of the release handle; that event must still be
// signalled.
void SimClient::SetCallGate(int function, HANDLE entered, HANDLE release) const {
    m_setCallGate(function, entered, release);
}

DWORD SimClient::HeldActiveSchemes() const {
    return m_heldActiveSchemes();
}

void SimClient::SetNotifications(bool on) const {
    m_setNotifications(on ? TRUE : FALSE);
}

bool SimClient::SetPowerSource(DWORD source) const {
    return m_setPowerSource(source) != FALSE;
}

DWORD SimClient::PowerSource() const {
    return m_getPowerSource();
}

bool SimClient::Suspend() const {
    return m_suspend() != FALSE;
}

bool SimClient::Resume() const {
    return m_resume() != FALSE;
}

SimNotificationCounts SimClient::NotificationCounts() const {
    SimNotificationCounts counts{};
    m_notificationCounts(&counts);
    return counts;
}

void SimClient::SetCallbackEvent(HANDLE event) const {
    m_setCallbackEvent(event);
}

} // namespace ksidle::sim

// Stands in the global namespace because SimCall does, which is where GoogleTest's
// argument-dependent lookup finds it.
void PrintTo(const SimCall& call, std::ostream* os) {
    *os << ksidle::sim::Describe(call);
}
