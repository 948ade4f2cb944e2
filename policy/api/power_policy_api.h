#pragma once

#include <windows.h>
// powrprof.h has no include guard of its own: the manager's code reaches it only through here.
#include <powrprof.h>

// The ten power-policy entry points, bound at run time by name and never linked. The order is
// the binding order. A member per entry point needs its name, which only the list can give.
struct PowerPolicyApi {
#define POWER_POLICY_ENTRY(name) decltype(&::name) name = nullptr;
#include "power_policy_entry_points.inc"
};

namespace ksidle {

// The platform's power notifications as its documentation declares them (powrprof.h,
// powersetting.h, powerbase.h), where MinGW-w64's headers have nothing. Under names of our own,
// so that they never meet the platform's declarations where a header has them.

// DEVICE_NOTIFY_CALLBACK: the recipient of a registration is a DeviceNotifySubscribeParameters.
constexpr DWORD kDeviceNotifyCallback = 2;
// PDEVICE_NOTIFY_CALLBACK_ROUTINE: `type` is PBT_POWERSETTINGCHANGE with a POWERBROADCAST_SETTING
// as `setting`, or a suspend or resume event (PBT_APMSUSPEND, PBT_APMRESUME...) without one.
using DeviceNotifyCallbackRoutine = ULONG(CALLBACK*)(PVOID context, ULONG type, PVOID setting);
// DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS
struct DeviceNotifySubscribeParameters {
    DeviceNotifyCallbackRoutine Callback;
    PVOID Context;
};

// The optional entry points' types, each under its entry point's name.
namespace optional_entry {
using PowerSettingRegisterNotification = DWORD(WINAPI*)(LPCGUID settingGuid, DWORD flags,
                                                        HANDLE recipient,
                                                        PHPOWERNOTIFY registrationHandle);
using PowerSettingUnregisterNotification = DWORD(WINAPI*)(HPOWERNOTIFY registrationHandle);
using PowerRegisterSuspendResumeNotification = DWORD(WINAPI*)(DWORD flags, HANDLE recipient,
                                                              PHPOWERNOTIFY registrationHandle);
using PowerUnregisterSuspendResumeNotification = DWORD(WINAPI*)(HPOWERNOTIFY registrationHandle);
// ERROR_ACCESS_DISABLED_BY_POLICY: a Windows policy overrides the setting for that power source
// (ACCESS_AC_POWER_SETTING_INDEX, ACCESS_DC_POWER_SETTING_INDEX).
using PowerSettingAccessCheck = DWORD(WINAPI*)(POWER_DATA_ACCESSOR accessFlags,
                                               const GUID* powerGuid);
} // namespace optional_entry

// GUID_ACTIVE_POWERSCHEME: its data is the active scheme's GUID.
constexpr GUID kActivePowerSchemeSetting = {
    0x31F9F286, 0x5084, 0x42FE, {0xB7, 0x20, 0x2B, 0x02, 0x64, 0x99, 0x37, 0x63}};
// GUID_ACDC_POWER_SOURCE: its data is a DWORD, 0 mains (AC), 1 battery (DC), 2 a short-term
// source such as a UPS.
constexpr GUID kPowerSourceSetting = {
    0x5D3E9A59, 0xE9D5, 0x4B00, {0xA6, 0xBD, 0xFF, 0x34, 0xFF, 0x51, 0x65, 0x48}};

} // namespace ksidle

// The entry points that the library may lack, each null then. The order is the binding order.
struct OptionalPowerPolicyApi {
#define POWER_POLICY_OPTIONAL_ENTRY(name) ksidle::optional_entry::name name = nullptr;
#include "power_policy_optional_entry_points.inc"
};
