// The ten power-policy entry points, with the platform's signatures and documented results.
#include "handed_out.h"
#include "notifications.h"
#include "sim_runtime.h"
#include "sim_settings.h"

#include <windows.h>
#include <powrprof.h>

#include <cstring>

using ksidle::sim::IdleSettingIndex;
using ksidle::sim::kNoSetting;
using ksidle::sim::NewCall;
using ksidle::sim::RecordGuid;
using ksidle::sim::RunCall;
using ksidle::sim::SchemeStore;

namespace {

constexpr DWORD kGuidSize = sizeof(GUID);
constexpr DWORD kDwordSize = sizeof(DWORD);

SimCall ValueCall(HKEY root, const GUID* scheme, const GUID* subgroup, const GUID* setting) {
    SimCall call = NewCall(root);
    RecordGuid(call.hasScheme, call.scheme, scheme);
    RecordGuid(call.hasSubgroup, call.subgroup, subgroup);
    RecordGuid(call.hasSetting, call.setting, setting);
    return call;
}

// Copies `size` bytes of `data` out the way the platform's sized reads do: a null buffer asks
// for the size only, a short one gets ERROR_MORE_DATA; *bufferSize always receives the size.
DWORD CopyOut(const void* data, DWORD size, void* buffer, DWORD* bufferSize) {
    const DWORD available = *bufferSize;
    *bufferSize = size;
    if (buffer == nullptr)
        return ERROR_SUCCESS;
    if (available < size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, data, size);
    return ERROR_SUCCESS;
}

// One of the idle settings of a known scheme; the caller has checked the pointers.
DWORD LookUp(SchemeStore& store, const GUID& scheme, const GUID* subgroup, const GUID& setting,
             bool ac, DWORD& value) {
    const int index = IdleSettingIndex(subgroup, setting);
    if (index == kNoSetting)
        return ERROR_FILE_NOT_FOUND;
    return store.Value(scheme, index, ac, value);
}

DWORD ReadIndex(SchemeStore& store, SimCall& call, const GUID* scheme, const GUID* subgroup,
                const GUID* setting, bool ac, DWORD* value) {
    if (scheme == nullptr || setting == nullptr || value == nullptr)
        return ERROR_INVALID_PARAMETER;
    const DWORD result = LookUp(store, *scheme, subgroup, *setting, ac, *value);
    if (result == ERROR_SUCCESS)
        call.value = *value;
    return result;
}

DWORD ReadValue(SchemeStore& store, SimCall& call, const GUID* scheme, const GUID* subgroup,
                const GUID* setting, bool ac, ULONG* type, void* buffer, DWORD* bufferSize) {
    if (scheme == nullptr || setting == nullptr || bufferSize == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD value = 0;
    const DWORD found = LookUp(store, *scheme, subgroup, *setting, ac, value);
    if (found != ERROR_SUCCESS)
        return found;
    if (type != nullptr)
        *type = REG_DWORD;
    const DWORD result = CopyOut(&value, kDwordSize, buffer, bufferSize);
    if (result == ERROR_SUCCESS && buffer != nullptr)
        call.value = value;
    return result;
}

DWORD WriteIndex(SchemeStore& store, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                 bool ac, DWORD value) {
    if (scheme == nullptr || setting == nullptr)
        return ERROR_INVALID_PARAMETER;
    const int index = IdleSettingIndex(subgroup, *setting);
    if (index == kNoSetting)
        return ERROR_FILE_NOT_FOUND;
    // A refused write changes nothing, as one that the platform denies.
    if (const DWORD refused = store.Refusal(*scheme, index, ac); refused != ERROR_SUCCESS)
        return refused;
    return store.SetValue(*scheme, index, ac, value);
}

// The AC and DC forms of each entry point differ only in the power source they touch.
DWORD ReadIndexEntry(SimFunction function, bool ac, HKEY root, const GUID* scheme,
                     const GUID* subgroup, const GUID* setting, DWORD* value) {
    auto work = [&](SchemeStore& store, SimCall& call) {
        return ReadIndex(store, call, scheme, subgroup, setting, ac, value);
    };
    return RunCall(function, ValueCall(root, scheme, subgroup, setting), work);
}

DWORD ReadValueEntry(SimFunction function, bool ac, HKEY root, const GUID* scheme,
                     const GUID* subgroup, const GUID* setting, ULONG* type, void* buffer,
                     DWORD* bufferSize) {
    SimCall call = ValueCall(root, scheme, subgroup, setting);
    call.bufferSize = bufferSize != nullptr ? *bufferSize : 0;
    auto work = [&](SchemeStore& store, SimCall& c) {
        return ReadValue(store, c, scheme, subgroup, setting, ac, type, buffer, bufferSize);
    };
    return RunCall(function, call, work);
}

DWORD WriteIndexEntry(SimFunction function, bool ac, HKEY root, const GUID* scheme,
                      const GUID* subgroup, const GUID* setting, DWORD value) {
    SimCall call = ValueCall(root, scheme, subgroup, setting);
    call.value = value;
    auto work = [&](SchemeStore& store, SimCall&) {
        return WriteIndex(store, scheme, subgroup, setting, ac, value);
    };
    return RunCall(function, call, work);
}

} // namespace

extern "C" {

DWORD WINAPI PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID* SchemeGuid) {
    SimCall call = NewCall(UserRootPowerKey);
    RecordGuid(call.hasScheme, call.scheme, SchemeGuid);
    auto work = [&](SchemeStore& store, SimCall&) -> DWORD {
        if (SchemeGuid == nullptr)
            return ERROR_INVALID_PARAMETER;
        const DWORD result = store.SetActive(*SchemeGuid);
        if (result == ERROR_SUCCESS)
            ksidle::sim::WakeListeners(store);
        return result;
    };
    return RunCall(SimFn_PowerSetActiveScheme, call, work);
}

// The log shows the GUID handed out as the call's scheme.
DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID** ActivePolicyGuid) {
    auto work = [&](SchemeStore& store, SimCall& c) -> DWORD {
        if (ActivePolicyGuid == nullptr)
            return ERROR_INVALID_PARAMETER;
        GUID active{};
        const DWORD result = store.Active(active);
        if (result != ERROR_SUCCESS)
            return result;
        GUID* const copy = ksidle::sim::HandOutActiveScheme(active);
        if (copy == nullptr)
            return ERROR_NOT_ENOUGH_MEMORY;
        *ActivePolicyGuid = copy;
        RecordGuid(c.hasScheme, c.scheme, copy);
        return ERROR_SUCCESS;
    };
    return RunCall(SimFn_PowerGetActiveScheme, NewCall(UserRootPowerKey), work);
}

// Only schemes are enumerated here (ACCESS_SCHEME); subgroups and settings are not.
DWORD WINAPI PowerEnumerate(HKEY RootPowerKey, const GUID* SchemeGuid,
                            const GUID* SubGroupOfPowerSettingsGuid,
                            POWER_DATA_ACCESSOR AccessFlags, ULONG Index, UCHAR* Buffer,
                            DWORD* BufferSize) {
    SimCall call = ValueCall(RootPowerKey, SchemeGuid, SubGroupOfPowerSettingsGuid, nullptr);
    call.accessFlags = static_cast<DWORD>(AccessFlags);
    call.index = Index;
    call.bufferSize = BufferSize != nullptr ? *BufferSize : 0;
    auto work = [&](SchemeStore& store, SimCall&) -> DWORD {
        if (BufferSize == nullptr || AccessFlags != ACCESS_SCHEME)
            return ERROR_INVALID_PARAMETER;
        GUID scheme{};
        const DWORD result = store.SchemeAt(Index, scheme);
        if (result != ERROR_SUCCESS)
            return result;
        return CopyOut(&scheme, kGuidSize, Buffer, BufferSize);
    };
    return RunCall(SimFn_PowerEnumerate, call, work);
}

DWORD WINAPI PowerReadACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                   const GUID* SubGroupOfPowerSettingsGuid,
                                   const GUID* PowerSettingGuid, LPDWORD AcValueIndex) {
    return ReadIndexEntry(SimFn_PowerReadACValueIndex, true, RootPowerKey, SchemeGuid,
                          SubGroupOfPowerSettingsGuid, PowerSettingGuid, AcValueIndex);
}

DWORD WINAPI PowerReadDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                   const GUID* SubGroupOfPowerSettingsGuid,
                                   const GUID* PowerSettingGuid, LPDWORD DcValueIndex) {
    return ReadIndexEntry(SimFn_PowerReadDCValueIndex, false, RootPowerKey, SchemeGuid,
                          SubGroupOfPowerSettingsGuid, PowerSettingGuid, DcValueIndex);
}

DWORD WINAPI PowerReadACValue(HKEY RootPowerKey, const GUID* SchemeGuid,
                              const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                              PULONG Type, LPBYTE Buffer, LPDWORD BufferSize) {
    return ReadValueEntry(SimFn_PowerReadACValue, true, RootPowerKey, SchemeGuid,
                          SubGroupOfPowerSettingsGuid, PowerSettingGuid, Type, Buffer, BufferSize);
}

DWORD WINAPI PowerReadDCValue(HKEY RootPowerKey, const GUID* SchemeGuid,
                              const GUID* SubGroupOfPowerSettingsGuid, const GUID* PowerSettingGuid,
                              PULONG Type, PUCHAR Buffer, LPDWORD BufferSize) {
    return ReadValueEntry(SimFn_PowerReadDCValue, false, RootPowerKey, SchemeGuid,
                          SubGroupOfPowerSettingsGuid, PowerSettingGuid, Type, Buffer, BufferSize);
}

// Only schemes have names here; a subgroup or setting name is not found.
DWORD WINAPI PowerReadFriendlyName(HKEY RootPowerKey, const GUID* SchemeGuid,
                                   const GUID* SubGroupOfPowerSettingsGuid,
                                   const GUID* PowerSettingGuid, PUCHAR Buffer,
                                   LPDWORD BufferSize) {
    SimCall call =
        ValueCall(RootPowerKey, SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid);
    call.bufferSize = BufferSize != nullptr ? *BufferSize : 0;
    auto work = [&](SchemeStore& store, SimCall&) -> DWORD {
        if (SchemeGuid == nullptr || BufferSize == nullptr)
            return ERROR_INVALID_PARAMETER;
        if (SubGroupOfPowerSettingsGuid != nullptr || PowerSettingGuid != nullptr)
            return ERROR_FILE_NOT_FOUND;
        std::wstring name;
        const DWORD result = store.FriendlyName(*SchemeGuid, name);
        if (result != ERROR_SUCCESS)
            return result;
        const auto bytes = static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t));
        return CopyOut(name.c_str(), bytes, Buffer, BufferSize);
    };
    return RunCall(SimFn_PowerReadFriendlyName, call, work);
}

DWORD WINAPI PowerWriteACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                    const GUID* SubGroupOfPowerSettingsGuid,
                                    const GUID* PowerSettingGuid, DWORD AcValueIndex) {
    return WriteIndexEntry(SimFn_PowerWriteACValueIndex, true, RootPowerKey, SchemeGuid,
                           SubGroupOfPowerSettingsGuid, PowerSettingGuid, AcValueIndex);
}

DWORD WINAPI PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                    const GUID* SubGroupOfPowerSettingsGuid,
                                    const GUID* PowerSettingGuid, DWORD DcValueIndex) {
    return WriteIndexEntry(SimFn_PowerWriteDCValueIndex, false, RootPowerKey, SchemeGuid,
                           SubGroupOfPowerSettingsGuid, PowerSettingGuid, DcValueIndex);
}

} // extern "C"
