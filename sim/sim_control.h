#pragma once

// Control interface of the simulated power-policy library. The simulated PowrProf.dll exports
// these functions beside the ten power-policy entry points and the optional ones (its power
// notifications, see below); tests, the demo and the benchmark resolve them with GetProcAddress
// from the loaded module (see sim_client.h).
//
// State is process-wide inside the DLL and guarded by a lock, so a monitor thread may call the
// power-policy functions while a test thread inspects the log. On a simulated machine (see
// SimUsesSharedStore) the schemes are shared by every process of the Wine prefix, and each
// function sees them whole: a change by another process is either done or not yet begun.

#include <windows.h>

extern "C" {

// The ten power-policy entry points, in binding order.
enum SimFunction : int {
#define POWER_POLICY_ENTRY(name) SimFn_##name,
#include "power_policy_entry_points.inc"
    SimFn_Count
};

// One logged call of a power-policy entry point, with its arguments. GUID arguments passed as
// null pointers have their has* flag false and a zero GUID.
struct SimCall {
    int function;      // SimFunction
    HKEY rootKey;      // the root power key passed
    BOOL hasScheme;    // scheme GUID pointer was non-null
    GUID scheme;       //
    BOOL hasSubgroup;  //
    GUID subgroup;     //
    BOOL hasSetting;   //
    GUID setting;      //
    DWORD accessFlags; // PowerEnumerate
    DWORD index;       // PowerEnumerate
    DWORD value;       // value written, or value handed out by a successful read
    DWORD bufferSize;  // *BufferSize on entry (PowerEnumerate, PowerReadFriendlyName, Read*Value)
    DWORD result;      // what the call returned
    DWORD threadId;    // the calling thread
};

// Setting values of a scheme, one per idle setting in the order that sim_settings.h lists them
// (the field order of ProcessorIdleSettings).
constexpr int kSimSettingCount = 6;

// Empties everything: no schemes, no active scheme, no refused writes, no policies, mains power,
// empty log, no failures, no events, no handed-out GUIDs counted, no callbacks or access checks
// counted, and notifications as they are by default. On a simulated machine the shared schemes
// (and their refusals and policies) are emptied too; the library stays on the machine.
// Registrations stay: they are their makers'.
void WINAPI SimReset(void);

// TRUE when the schemes live in the store that every process of this Wine prefix shares (the
// prefix is a simulated machine), FALSE when they live in this process's memory. Decided once,
// when the library is first used: by whether the prefix's registry has the key
// "Software\ksidle\SimulatedPower" under HKEY_LOCAL_MACHINE. The log, failures, events and
// gates are per process either way.
BOOL WINAPI SimUsesSharedStore(void);

// Replaces every scheme with the platform's standard three under their real GUIDs, with
// typical idle values: Balanced (active), High performance, Power saver, and no refused
// writes or policies. The log, failures, events and gates stay as they are. FALSE when the store
// cannot be written.
BOOL WINAPI SimLoadStandardSchemes(void);

// Adds a scheme with its friendly name and its AC and DC values. FALSE when it exists.
BOOL WINAPI SimAddScheme(const GUID* scheme, const wchar_t* friendlyName,
                         const DWORD ac[kSimSettingCount], const DWORD dc[kSimSettingCount]);
// Removes a scheme; when it was active, no scheme is active afterwards. FALSE when unknown.
BOOL WINAPI SimRemoveScheme(const GUID* scheme);
BOOL WINAPI SimSetFriendlyName(const GUID* scheme, const wchar_t* friendlyName);

// Changes made "from outside": not logged, never failed on demand. As on the platform, the
// values in effect are those of the active scheme at its last activation: an activation
// (PowerSetActiveScheme or SimSetActiveScheme, also of the scheme already active) puts its stored
// values into effect, and a write of a value (PowerWrite*ValueIndex or SimSetValue) only stores
// it. SimLoadStandardSchemes activates Balanced, so its values are in effect from then on.
BOOL WINAPI SimSetActiveScheme(const GUID* scheme);
BOOL WINAPI SimGetActiveScheme(GUID* scheme); // FALSE when none is active
BOOL WINAPI SimSetValue(const GUID* scheme, const GUID* setting, BOOL ac, DWORD value);
BOOL WINAPI SimGetValue(const GUID* scheme, const GUID* setting, BOOL ac, DWORD* value);
// The scheme no longer carries the setting, AC and DC: as on a platform whose scheme lacks it, the
// reads of it answer ERROR_FILE_NOT_FOUND, and so do its writes, until the schemes are emptied or
// replaced; activating the scheme puts no value of it into effect. FALSE for an unknown scheme or
// setting.
BOOL WINAPI SimDropSetting(const GUID* scheme, const GUID* setting);
// A value in effect; FALSE when no scheme was activated since the schemes were emptied. The
// platform's library has no such entry point: there, no public call reads the values in effect.
BOOL WINAPI SimGetValueInEffect(const GUID* setting, BOOL ac, DWORD* value);

// The ordered log of every call of the ten entry points.
DWORD WINAPI SimGetLogCount(void);
BOOL WINAPI SimGetLogEntry(DWORD index, SimCall* entry);
void WINAPI SimClearLog(void);

// Failure on demand: the function returns `error` and does nothing else. nth 0 fails every call
// from now on; nth n fails only the n-th call from now (1-based). A function has one rule at a
// time; a new one replaces it. Failed calls are logged with their result.
void WINAPI SimFailCall(int function, DWORD nth, DWORD error);
void WINAPI SimClearFailures(void);

// Refused writes: PowerWriteACValueIndex (ac TRUE) or PowerWriteDCValueIndex of one idle
// setting of one scheme returns `error` and does nothing else, in every process of a simulated
// machine, until the refusal is lifted (error 0), the scheme is removed or the schemes are
// emptied or replaced (SimReset, SimLoadStandardSchemes). The power manager meets it as a write
// that the platform denies (access denied, or a setting that policy fixes). FALSE for an
// unknown scheme or setting.
struct SimWriteRefusal {
    GUID scheme;
    GUID setting;
    BOOL ac;
    DWORD error;
};
BOOL WINAPI SimRefuseWrite(const GUID* scheme, const GUID* setting, BOOL ac, DWORD error);
// FALSE past the last refusal.
BOOL WINAPI SimGetWriteRefusal(DWORD index, SimWriteRefusal* refusal);
void WINAPI SimClearWriteRefusals(void);

// Windows policies: a policy fixes one idle setting for one power source (ac TRUE: AC).
// PowerSettingAccessCheck (exported as the platform documents it) then answers
// ERROR_ACCESS_DISABLED_BY_POLICY for that setting with ACCESS_AC_POWER_SETTING_INDEX or
// ACCESS_DC_POWER_SETTING_INDEX, and ERROR_SUCCESS for every other; and the policy's value is the
// one in effect, whatever the schemes store (SimGetValueInEffect, SimGetDeepIdleShare). Writes of
// the setting still store their value in the scheme, as on the platform. In every process of a
// simulated machine, until the policy is lifted or the schemes are emptied or replaced
// (SimReset, SimLoadStandardSchemes). FALSE for an unknown setting.
struct SimPolicyOverride {
    GUID setting;
    BOOL ac;
    DWORD value;
};
BOOL WINAPI SimSetPolicy(const GUID* setting, BOOL ac, DWORD value);
// TRUE also when no policy fixed it.
BOOL WINAPI SimLiftPolicy(const GUID* setting, BOOL ac);
// In the order of the settings, AC before DC; FALSE past the last.
BOOL WINAPI SimGetPolicy(DWORD index, SimPolicyOverride* policy);
void WINAPI SimClearPolicies(void);
// The calls of PowerSettingAccessCheck in this process since SimReset, which the log of the ten
// leaves out.
DWORD WINAPI SimGetAccessCheckCount(void);

// Synchronisation for thread tests. After every call of `function` the event is set (null
// clears). A gate makes the next calls of `function` set `entered` and then wait for `release`
// before doing their work (null handles clear the gate).
void WINAPI SimSetCallEvent(int function, HANDLE event);
void WINAPI SimSetCallGate(int function, HANDLE entered, HANDLE release);

// How many of the GUIDs that PowerGetActiveScheme handed out to this process are still
// allocated, that is not yet given back with LocalFree. The library does not see LocalFree: it
// counts the blocks that a walk over the process heap lists in use with the size, GUID and mark
// it gave them, and never looks at a block that has been given back.
DWORD WINAPI SimGetHeldActiveSchemes(void);

// Power notifications. The library exports PowerSettingRegisterNotification and
// PowerSettingUnregisterNotification (for GUID_ACTIVE_POWERSCHEME and GUID_ACDC_POWER_SOURCE
// only; any other setting answers ERROR_NOT_SUPPORTED), PowerRegisterSuspendResumeNotification
// and PowerUnregisterSuspendResumeNotification, each with DEVICE_NOTIFY_CALLBACK only, as the
// platform documents them. The callbacks come on a thread of the library's: right after a setting's
// registration with its current value, then at every activation of a scheme (also of the one
// active already, in any process of a simulated machine and with either kind of call), at every
// change of the power source, and at SimSuspend (PBT_APMSUSPEND) and SimResume
// (PBT_APMRESUMEAUTOMATIC, then PBT_APMRESUMESUSPEND). Changes that come faster than the callbacks
// may be told once, with the latest value. Once an unregistration returns, no callback of that
// registration runs any more (one from inside its own callback returns at once). None of these
// calls is logged.
//
// On a simulated machine registrations are taken from the start; in a process's own schemes they
// are refused with ERROR_NOT_SUPPORTED until SimSetNotifications(TRUE), so that a test of the
// pause alone runs as on a library that cannot notify.
void WINAPI SimSetNotifications(BOOL on);

// The power source GUID_ACDC_POWER_SOURCE tells.
constexpr DWORD kSimMainsPower = 0;
constexpr DWORD kSimBatteryPower = 1;
constexpr DWORD kSimShortTermPower = 2; // a UPS, say
// Changes it from outside (SimReset and SimLoadStandardSchemes put mains back). FALSE for a value
// other than the three.
BOOL WINAPI SimSetPowerSource(DWORD source);
DWORD WINAPI SimGetPowerSource(void);
// The machine sleeps and wakes again, as far as the callbacks tell.
BOOL WINAPI SimSuspend(void);
BOOL WINAPI SimResume(void);

struct SimNotificationCounts {
    DWORD registrations; // made in this process and not ended
    DWORD callbacks;     // made in this process since SimReset, each counted once it returned
};
BOOL WINAPI SimGetNotificationCounts(SimNotificationCounts* counts);
// Set after every callback, once it has returned and been counted (null clears).
void WINAPI SimSetCallbackEvent(HANDLE event);

// The environment variable that SimGetCyclePause answers from.
constexpr const wchar_t* kSimCyclePauseVariable = L"KSIDLE_SIM_CYCLE_PAUSE_MS";

// The pause in milliseconds between two monitor cycles that a module bound to this library is
// asked to take instead of its own: the decimal value of kSimCyclePauseVariable, read at every
// call, so that a test sets it for itself and for every process it starts. 0 when the variable
// is not set or is no decimal number of at most 15 digits, MAXDWORD above that; whether a value
// is sane is the module's to judge. The platform's library has no such entry point.
DWORD WINAPI SimGetCyclePause(void);

// The share of time that the processors of the simulated machine spend in idle states deeper
// than C1, in hundredths of a percent, as a model of what Windows' processor performance counters
// show: 0 while idle disable is in effect for the machine's power source (SimSetPowerSource; a
// short-term source counts as battery) or while the idle state maximum in effect is 0 (only the
// shallowest idle state allowed), and a fixed 60 % (6000) otherwise, whatever the other values in
// effect; an idle state maximum that is not in effect (the active scheme does not carry it) caps
// nothing. FALSE when no values are in effect (nothing was activated since the schemes
// were emptied). The platform's library has no such entry point: there, the counters tell.
BOOL WINAPI SimGetDeepIdleShare(DWORD* hundredthsOfPercent);

} // extern "C"
