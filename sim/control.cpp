// The control functions that tests, the demo and the benchmark use to set the stage and to
// watch the power-policy calls. Nothing here is logged or failed on demand.
#include "handed_out.h"
#include "notifications.h"
#include "sim_runtime.h"
#include "sim_settings.h"

using ksidle::CallWithoutExceptions;
using ksidle::sim::CallGate;
using ksidle::sim::FailureRule;
using ksidle::sim::IdleSettingIndex;
using ksidle::sim::kIdleSettingIds;
using ksidle::sim::kNoSetting;
using ksidle::sim::LoadStandardSchemes;
using ksidle::sim::LockedState;
using ksidle::sim::MachineEvent;
using ksidle::sim::SchemeStore;
using ksidle::sim::SettingValues;
using ksidle::sim::ValidFunction;
using ksidle::sim::WakeListeners;
using ksidle::sim::WriteRefusal;

namespace {

// The array parameter is only a pointer, so its length is not checked: the caller must pass a
// non-null array of at least kSimSettingCount values.
SettingValues ToValues(const DWORD values[kSimSettingCount]) {
    SettingValues result{};
    for (int i = 0; i < kSimSettingCount; ++i)
        result[i] = values[i];
    return result;
}

// A std::wstring must not be built from a null pointer, so a missing name becomes an empty one.
std::wstring NameOrEmpty(const wchar_t* name) {
    return name != nullptr ? name : L"";
}

BOOL Succeeded(DWORD result) {
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

// No C++ exception leaves a control function: one that cannot complete (out of memory, or the
// store unusable) says FALSE.
template <typename Body> BOOL FalseWhenItThrows(Body&& body) noexcept {
    return CallWithoutExceptions<BOOL>(FALSE, FALSE, body);
}

// Runs `f` on the scheme store under the lock; FALSE unless it returns ERROR_SUCCESS.
template <typename F> BOOL OnStore(F&& f) noexcept {
    return FalseWhenItThrows([&] {
        // Held until the lambda returns, so the whole of f, and the turning of its result into a
        // BOOL, happens under one lock.
        LockedState state;
        return Succeeded(f(*state->store));
    });
}

// The same for a change that the power notifications tell: every listener hears of it.
template <typename F> BOOL Notified(F&& f) noexcept {
    return OnStore([&](SchemeStore& store) {
        const DWORD result = f(store);
        if (result == ERROR_SUCCESS)
            WakeListeners(store);
        return result;
    });
}

} // namespace

extern "C" {

void WINAPI SimReset(void) {
    CallWithoutExceptions([] {
        LockedState state;
        state->store->Clear();
        state->log.clear();
        state->failures.fill(FailureRule{});
        state->events.fill(nullptr);
        state->gates.fill(CallGate{});
        state->accessChecks = 0;
        WakeListeners(*state->store); // the power source may be mains again
    });
    ksidle::sim::ForgetHandedOut();
    CallWithoutExceptions([] { ksidle::sim::ResetNotifications(); });
}

// FALSE has two meanings here: there is no machine lock, or the state could not be reached.
BOOL WINAPI SimUsesSharedStore(void) {
    return FalseWhenItThrows([] {
        LockedState state;
        return state->machineLock ? TRUE : FALSE;
    });
}

BOOL WINAPI SimLoadStandardSchemes(void) {
    return Notified([](SchemeStore& store) { return LoadStandardSchemes(store); });
}

// Only the name may be null, and is then stored as empty. Both value arrays are required, because
// ToValues reads them unchecked.
BOOL WINAPI SimAddScheme(const GUID* scheme, const wchar_t* friendlyName,
                         const DWORD ac[kSimSettingCount], const DWORD dc[kSimSettingCount]) {
    if (scheme == nullptr || ac == nullptr || dc == nullptr)
        return FALSE;
    return OnStore([&](SchemeStore& store) {
        return store.Add(*scheme, NameOrEmpty(friendlyName), ToValues(ac), ToValues(dc));
    });
}

BOOL WINAPI SimRemoveScheme(const GUID* scheme) {
    if (scheme == nullptr)
        return FALSE;
    return OnStore([&](SchemeStore& store) { return store.Remove(*scheme); });
}

BOOL WINAPI SimSetFriendlyName(const GUID* scheme, const wchar_t* friendlyName) {
    if (scheme == nullptr)
        return FALSE;
    return OnStore([&](SchemeStore& store) {
        return store.SetFriendlyName(*scheme, NameOrEmpty(friendlyName));
    });
}

BOOL WINAPI SimSetActiveScheme(const GUID* scheme) {
    if (scheme == nullptr)
        return FALSE;
    return Notified([&](SchemeStore& store) { return store.SetActive(*scheme); });
}

BOOL WINAPI SimGetActiveScheme(GUID* scheme) {
    if (scheme == nullptr)
        return FALSE;
    return OnStore([&](SchemeStore& store) { return store.Active(*scheme); });
}

// A setting GUID that is not one of the idle settings is refused before the lock is taken. Any
// nonzero ac picks the AC value, not just TRUE.
BOOL WINAPI SimSetValue(const GUID* scheme, const GUID* setting, BOOL ac, DWORD value) {
    if (scheme == nullptr || setting == nullptr)
        return FALSE;
    const int index = IdleSettingIndex(*setting);
    if (index == kNoSetting)
        return FALSE;
    return OnStore(
        [&](SchemeStore& store) { return store.SetValue(*scheme, index, ac != FALSE, value); });
}

BOOL WINAPI SimDropSetting(const GUID* scheme, const GUID* setting) {
    if (scheme == nullptr || setting == nullptr)
        return FALSE;
    const int index = IdleSettingIndex(*setting);
    if (index == kNoSetting)
        return FALSE;
    return OnStore([&](SchemeStore& store) { return store.Drop(*scheme, index); });
}

BOOL WINAPI SimGetValue(const GUID* scheme, const GUID* setting, BOOL ac, DWORD* value) {
    if (scheme == nullptr || setting == nullptr || value == nullptr)
        return FALSE;
    const int index = IdleSettingIndex(*setting);
    if (index == kNoSetting)
        return FALSE;
    return OnStore(
        [&](SchemeStore& store) { return store.Value(*scheme, index, ac != FALSE, *value); });
}

// Takes no scheme: which one counts is left to the store.
BOOL WINAPI SimGetValueInEffect(const GUID* setting, BOOL ac, DWORD* value) {
    if (setting == nullptr || value == nullptr)
        return FALSE;
    const int index = IdleSettingIndex(*setting);
    if (index == kNoSetting)
        return FALSE;
    return OnStore(
        [&](SchemeStore& store) { return store.ValueInEffect(index, ac != FALSE, *value); });
}

BOOL WINAPI SimSetPowerSource(DWORD source) {
    return Notified([&](SchemeStore& store) { return store.SetPowerSource(source); });
}

DWORD WINAPI SimGetPowerSource(void) {
    return CallWithoutExceptions<DWORD>(kSimMainsPower, kSimMainsPower, [] {
        LockedState state;
        return state->store->Events().source;
    });
}

BOOL WINAPI SimSuspend(void) {
    return Notified([](SchemeStore& store) { return store.Count(MachineEvent::Suspend); });
}

BOOL WINAPI SimResume(void) {
    return Notified([](SchemeStore& store) { return store.Count(MachineEvent::Resume); });
}

// 0 can mean an empty log or a failed call; the two cannot be told apart.
DWORD WINAPI SimGetLogCount(void) {
    return CallWithoutExceptions<DWORD>(0, 0, [] {
        LockedState state;
        return static_cast<DWORD>(state->log.size());
    });
}

// Valid indexes run from 0 to the count less one: with three entries, 2 gives the last and 3 gives
// FALSE, leaving entry untouched. The count and each entry are read under separate locks, so a log
// cleared in between makes a once valid index fail.
BOOL WINAPI SimGetLogEntry(DWORD index, SimCall* entry) {
    if (entry == nullptr)
        return FALSE;
    return FalseWhenItThrows([&] {
        LockedState state;
        if (index >= state->log.size())
            return FALSE;
        *entry = state->log[index];
        return TRUE;
    });
}

void WINAPI SimClearLog(void) {
    CallWithoutExceptions([] {
        LockedState state;
        state->log.clear();
    });
}

// Each function has one rule: arming it again replaces the earlier one and starts its call count
// from 0. A function number that is not valid is ignored without a sign to the caller.
void WINAPI SimFailCall(int function, DWORD nth, DWORD error) {
    if (!ValidFunction(function))
        return;
    CallWithoutExceptions([&] {
        LockedState state;
        FailureRule& rule = state->failures[function];
        rule.armed = true;
        rule.nth = nth;
        rule.calls = 0;
        rule.error = error;
    });
}

void WINAPI SimClearFailures(void) {
    CallWithoutExceptions([] {
        LockedState state;
        state->failures.fill(FailureRule{});
    });
}

BOOL WINAPI SimRefuseWrite(const GUID* scheme, const GUID* setting, BOOL ac, DWORD error) {
    if (scheme == nullptr || setting == nullptr)
        return FALSE;
    const int index = IdleSettingIndex(*setting);
    if (index == kNoSetting)
        return FALSE;
    return OnStore(
        [&](SchemeStore& store) { return store.SetRefusal(*scheme, index, ac != FALSE, error); });
}

BOOL WINAPI SimGetWriteRefusal(DWORD index, SimWriteRefusal* refusal) {
    if (refusal == nullptr)
        return FALSE;
    return FalseWhenItThrows([&] {
        LockedState state;
        const std::vector<WriteRefusal> refusals = state->store->Refusals();
        if (index >= refusals.size())
            return FALSE;
        const WriteRefusal& found = refusals[index];
        *refusal = SimWriteRefusal{found.scheme, kIdleSettingIds[found.setting],
                                   found.ac ? TRUE : FALSE, found.error};
        return TRUE;
    });
}

void WINAPI SimClearWriteRefusals(void) {
    CallWithoutExceptions([] {
        LockedState state;
        state->store->ClearRefusals();
    });
}

// The handle is stored as it is, not duplicated, so the caller must keep it open while it is set.
// Null takes the event away, as SimReset does.
void WINAPI SimSetCallEvent(int function, HANDLE event) {
    if (!ValidFunction(function))
        return;
    CallWithoutExceptions([&] {
        LockedState state;
        state->events[function] = event;
    });
}

void WINAPI SimSetCallGate(int function, HANDLE entered, HANDLE release) {
    if (!ValidFunction(function))
        return;
    CallWithoutExceptions([&] {
        LockedState state;
        // The release handle decides: without it the gate is cleared, even if entered was given.
        state->gates[function] = release != nullptr ? CallGate{entered, release} : CallGate{};
    });
}

// Takes no LockedState itself, unlike its neighbours; 0 also stands for a call that threw.
DWORD WINAPI SimGetHeldActiveSchemes(void) {
    return CallWithoutExceptions<DWORD>(0, 0, [] { return ksidle::sim::ActiveSchemesHeld(); });
}

DWORD WINAPI SimGetCyclePause(void) {
    // Up to 15 digits, which a 64-bit sum holds; more is no number this library takes.
    constexpr DWORD kBufferSize = 16;
    wchar_t text[kBufferSize] = {};
    // On success this is the length without the terminator; when the buffer is too small it is the
    // size needed, terminator included. So 15 digits return 15 and pass, while 16 return 17 and
    // are refused. An unset or empty variable gives 0.
    const DWORD length = GetEnvironmentVariableW(kSimCyclePauseVariable, text, kBufferSize);
    if (length == 0 || length >= kBufferSize)
        return 0;
    ULONGLONG value = 0;
    // Builds the number digit by digit: "250" goes 2, 25, 250. A sign, a space or a decimal point
    // makes the whole text count as 0, not just the part after it.
    for (DWORD i = 0; i < length; ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return 0;
        value = value * 10 + static_cast<ULONGLONG>(text[i] - L'0');
    }
    // Too large a value is capped rather than cut to its low 32 bits: 4294967296 gives 4294967295,
    // where a bare cast would give 0.
    return value > MAXDWORD ? MAXDWORD : static_cast<DWORD>(value);
}

} // extern "C"
