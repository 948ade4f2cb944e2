// PowerSettingRegisterNotification, PowerRegisterSuspendResumeNotification and their
// unregistrations, as the platform documents them for DEVICE_NOTIFY_CALLBACK, and the control
// functions that watch them.
//
// A process that has registrations listens: it is in the store's listeners, and it has a wake
// event named after its process id. A change (an activation, the power source, a suspend or a
// resume) raises the store's counts and sets every listener's wake event; the process's callback
// thread then reads the counts and calls back each registration that has not seen them yet.
#include "notifications.h"

#include "exclusive_lock.h"
#include "sim_control.h"
#include "sim_runtime.h"
#include "unique_resource.h"
#include "without_exceptions.h"

#include "power_policy_api.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

using ksidle::CallWithoutExceptions;
using ksidle::UniqueHandle;
using ksidle::sim::LockedState;
using ksidle::sim::MachineEvent;
using ksidle::sim::PowerEvents;
using ksidle::sim::SchemeStore;

namespace {

enum class Kind { ActiveScheme, PowerSource, SuspendResume };

struct Registration {
    ULONG_PTR id;
    Kind kind;
    ksidle::DeviceNotifyCallbackRoutine callback;
    PVOID context;
    PowerEvents seen; // what it was told last
    bool told;        // a setting's registration: its first callback, with the current value, came
};

// One callback due, made outside the lock.
struct Due {
    ULONG_PTR id;
    ksidle::DeviceNotifyCallbackRoutine callback;
    PVOID context;
    ULONG type;
    const GUID* setting; // with its data, for PBT_POWERSETTINGCHANGE
    DWORD source;
    GUID scheme;
};

// The process's registrations and its callback thread, behind one lock. Taken before the state
// lock where both are held, never after it.
struct Notifier {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE callbackEnded = CONDITION_VARIABLE_INIT;
    std::vector<Registration> registrations;
    ULONG_PTR nextId = 1;
    ULONG_PTR calling = 0;      // the registration whose callback runs now
    DWORD callbackThread = 0;   // while one runs
    bool threadRunning = false; //
    UniqueHandle wake;          // this process's wake event, made at the first registration
    // This library's own: two copies of the library in one process (a test's variant beside the
    // library) share the wake event by its name, and either thread may take a set meant for the
    // other. What only this copy's thread must see (its first callback, its end) comes here.
    UniqueHandle own;
    int enabled = -1; // SimSetNotifications: 1 on, 0 off, -1 as by default
    DWORD callbacks = 0;
    HANDLE callbackEvent = nullptr;
};

Notifier& TheNotifier() {
    static Notifier notifier;
    return notifier;
}

std::wstring WakeEventName(DWORD processId) {
    return L"ksidle.SimulatedPower.Wake." + std::to_wstring(processId);
}

bool SettingKind(const GUID& setting, Kind& kind) {
    if (IsEqualGUID(setting, ksidle::kActivePowerSchemeSetting))
        kind = Kind::ActiveScheme;
    else if (IsEqualGUID(setting, ksidle::kPowerSourceSetting))
        kind = Kind::PowerSource;
    else
        return false;
    return true;
}

// The callbacks `r` is owed for `now`, marked as told.
void CollectDue(Registration& r, const PowerEvents& now, const GUID* active,
                std::vector<Due>& due) {
    const Due base{r.id, r.callback, r.context, PBT_POWERSETTINGCHANGE, nullptr, 0, GUID{}};
    switch (r.kind) {
    case Kind::ActiveScheme:
        if (active != nullptr && (!r.told || r.seen.activations != now.activations)) {
            Due d = base;
            d.setting = &ksidle::kActivePowerSchemeSetting;
            d.scheme = *active;
            due.push_back(d);
            r.told = true;
        }
        break;
    case Kind::PowerSource:
        if (!r.told || r.seen.source != now.source) {
            Due d = base;
            d.setting = &ksidle::kPowerSourceSetting;
            d.source = now.source;
            due.push_back(d);
            r.told = true;
        }
        break;
    case Kind::SuspendResume:
        if (r.seen.suspends != now.suspends) {
            Due d = base;
            d.type = PBT_APMSUSPEND;
            due.push_back(d);
        }
        if (r.seen.resumes != now.resumes) {
            Due d = base;
            d.type = PBT_APMRESUMEAUTOMATIC;
            due.push_back(d);
            d.type = PBT_APMRESUMESUSPEND;
            due.push_back(d);
        }
        break;
    }
    r.seen = now;
}

Registration* Find(Notifier& n, ULONG_PTR id) {
    for (Registration& r : n.registrations) {
        if (r.id == id)
            return &r;
    }
    return nullptr;
}

// Calls `d` back unless its registration ended meanwhile; the lock is held on entry and exit,
// and given up around the call.
void Call(Notifier& n, const Due& d) {
    if (Find(n, d.id) == nullptr)
        return;
    // POWERBROADCAST_SETTING with its data: a GUID or a DWORD.
    union {
        POWERBROADCAST_SETTING header;
        unsigned char bytes[offsetof(POWERBROADCAST_SETTING, Data) + sizeof(GUID)];
    } message{};
    PVOID setting = nullptr;
    if (d.setting != nullptr) {
        message.header.PowerSetting = *d.setting;
        const bool scheme = IsEqualGUID(*d.setting, ksidle::kActivePowerSchemeSetting);
        message.header.DataLength = scheme ? sizeof(GUID) : sizeof(DWORD);
        unsigned char* data = message.bytes + offsetof(POWERBROADCAST_SETTING, Data);
        if (scheme)
            std::memcpy(data, &d.scheme, sizeof d.scheme);
        else
            std::memcpy(data, &d.source, sizeof d.source);
        setting = &message.header;
    }
    n.calling = d.id;
    ReleaseSRWLockExclusive(&n.lock);
    d.callback(d.context, d.type, setting);
    AcquireSRWLockExclusive(&n.lock);
    n.calling = 0;
    ++n.callbacks;
    if (n.callbackEvent != nullptr)
        SetEvent(n.callbackEvent);
    WakeAllConditionVariable(&n.callbackEnded);
}

// The machine as the callbacks tell it; throws what the state's first use may throw.
void ReadMachine(PowerEvents& events, GUID& active, bool& hasActive) {
    LockedState state;
    events = state->store->Events();
    hasActive = state->store->Active(active) == ERROR_SUCCESS;
}

// The callback thread: it ends once no registration is left, giving back the reference to this
// library that the registration which started it took.
DWORD WINAPI CallBackThread(LPVOID module) {
    Notifier& n = TheNotifier();
    const HANDLE wakers[] = {n.wake.get(), n.own.get()};
    for (;;) {
        WaitForMultipleObjects(2, wakers, FALSE, INFINITE);
        PowerEvents events;
        GUID active{};
        bool hasActive = false;
        const bool read = CallWithoutExceptions<bool>(false, false, [&] {
            ReadMachine(events, active, hasActive);
            return true;
        });
        AcquireSRWLockExclusive(&n.lock);
        if (n.registrations.empty()) {
            n.threadRunning = false;
            n.callbackThread = 0;
            ReleaseSRWLockExclusive(&n.lock);
            FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
        }
        std::vector<Due> due;
        if (read) {
            CallWithoutExceptions([&] {
                for (Registration& r : n.registrations)
                    CollectDue(r, events, hasActive ? &active : nullptr, due);
            });
        }
        for (const Due& d : due)
            Call(n, d);
        ReleaseSRWLockExclusive(&n.lock);
    }
}

bool NotificationsOn(const Notifier& n) {
    if (n.enabled >= 0)
        return n.enabled != 0;
    LockedState state;
    return state->machineLock ? true : false;
}

// The callback thread, started with a reference to this library; under the notifier's lock.
DWORD StartCallBackThread(Notifier& n) {
    if (n.threadRunning)
        return ERROR_SUCCESS;
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&CallBackThread), &self))
        return GetLastError();
    DWORD id = 0;
    const HANDLE thread = CreateThread(nullptr, 0, &CallBackThread, self, 0, &id);
    if (thread == nullptr) {
        const DWORD error = GetLastError();
        FreeLibrary(self);
        return error;
    }
    CloseHandle(thread);
    n.threadRunning = true;
    n.callbackThread = id;
    return ERROR_SUCCESS;
}

DWORD Register(Kind kind, DWORD flags, HANDLE recipient, PHPOWERNOTIFY handle) {
    if (flags != ksidle::kDeviceNotifyCallback || recipient == nullptr || handle == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto* parameters = static_cast<const ksidle::DeviceNotifySubscribeParameters*>(recipient);
    if (parameters->Callback == nullptr)
        return ERROR_INVALID_PARAMETER;
    Notifier& n = TheNotifier();
    ksidle::ExclusiveLock lock(n.lock);
    if (!NotificationsOn(n))
        return ERROR_NOT_SUPPORTED;
    const DWORD self = GetCurrentProcessId();
    if (!n.wake) {
        n.wake.reset(CreateEventW(nullptr, FALSE, FALSE, WakeEventName(self).c_str()));
        if (!n.wake)
            return GetLastError();
    }
    if (!n.own) {
        n.own.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!n.own)
            return GetLastError();
    }
    Registration r{n.nextId, kind, parameters->Callback, parameters->Context, PowerEvents{}, false};
    // Room first: nothing after the listener is added may fail for want of memory.
    n.registrations.reserve(n.registrations.size() + 1);
    {
        LockedState state;
        r.seen = state->store->Events(); // a suspend or resume before it is not its news
        if (const DWORD result = state->store->AddListener(self); result != ERROR_SUCCESS)
            return result;
    }
    if (const DWORD result = StartCallBackThread(n); result != ERROR_SUCCESS) {
        if (n.registrations.empty()) {
            LockedState state;
            state->store->RemoveListener(self);
        }
        return result;
    }
    n.registrations.push_back(r);
    ++n.nextId;
    *handle = reinterpret_cast<HPOWERNOTIFY>(r.id);
    SetEvent(n.own.get()); // the first callback
    return ERROR_SUCCESS;
}

DWORD Unregister(HPOWERNOTIFY handle, bool setting) {
    const auto id = reinterpret_cast<ULONG_PTR>(handle);
    Notifier& n = TheNotifier();
    ksidle::ExclusiveLock lock(n.lock);
    const auto ofKind = [&](const Registration& r) {
        return r.id == id && (r.kind == Kind::SuspendResume) != setting;
    };
    for (;;) {
        Registration* found = Find(n, id);
        if (found == nullptr || !ofKind(*found))
            return ERROR_INVALID_HANDLE;
        // Its callback may be under way: it ends first, unless this is that callback.
        if (n.calling != id || GetCurrentThreadId() == n.callbackThread)
            break;
        SleepConditionVariableSRW(&n.callbackEnded, &n.lock, INFINITE, 0);
    }
    for (auto r = n.registrations.begin(); r != n.registrations.end(); ++r) {
        if (r->id == id) {
            n.registrations.erase(r);
            break;
        }
    }
    if (n.registrations.empty()) {
        LockedState state;
        state->store->RemoveListener(GetCurrentProcessId());
        SetEvent(n.own.get()); // the callback thread ends
    }
    return ERROR_SUCCESS;
}

template <typename Body> DWORD Win32Result(Body&& body) noexcept {
    return CallWithoutExceptions<DWORD>(ERROR_OUTOFMEMORY, ERROR_INTERNAL_ERROR, body);
}

} // namespace

namespace ksidle::sim {

void WakeListeners(SchemeStore& store) {
    for (const DWORD processId : store.Listeners()) {
        const UniqueHandle wake(
            OpenEventW(EVENT_MODIFY_STATE, FALSE, WakeEventName(processId).c_str()));
        if (wake)
            SetEvent(wake.get());
        else if (GetLastError() == ERROR_FILE_NOT_FOUND)
            store.RemoveListener(processId); // gone without ending its registrations
    }
}

void ResetNotifications() {
    Notifier& n = TheNotifier();
    ksidle::ExclusiveLock lock(n.lock);
    n.enabled = -1;
    n.callbacks = 0;
    n.callbackEvent = nullptr;
}

} // namespace ksidle::sim

extern "C" {

DWORD WINAPI PowerSettingRegisterNotification(LPCGUID SettingGuid, DWORD Flags, HANDLE Recipient,
                                              PHPOWERNOTIFY RegistrationHandle) {
    return Win32Result([&]() -> DWORD {
        Kind kind{};
        if (SettingGuid == nullptr)
            return ERROR_INVALID_PARAMETER;
        if (!SettingKind(*SettingGuid, kind))
            return ERROR_NOT_SUPPORTED;
        return Register(kind, Flags, Recipient, RegistrationHandle);
    });
}

DWORD WINAPI PowerSettingUnregisterNotification(HPOWERNOTIFY RegistrationHandle) {
    return Win32Result([&] { return Unregister(RegistrationHandle, true); });
}

DWORD WINAPI PowerRegisterSuspendResumeNotification(DWORD Flags, HANDLE Recipient,
                                                    PHPOWERNOTIFY RegistrationHandle) {
    return Win32Result(
        [&] { return Register(Kind::SuspendResume, Flags, Recipient, RegistrationHandle); });
}

DWORD WINAPI PowerUnregisterSuspendResumeNotification(HPOWERNOTIFY RegistrationHandle) {
    return Win32Result([&] { return Unregister(RegistrationHandle, false); });
}

void WINAPI SimSetNotifications(BOOL on) {
    Notifier& n = TheNotifier();
    ksidle::ExclusiveLock lock(n.lock);
    n.enabled = on ? 1 : 0;
}

BOOL WINAPI SimGetNotificationCounts(SimNotificationCounts* counts) {
    if (counts == nullptr)
        return FALSE;
    Notifier& n = TheNotifier();
    ksidle::ExclusiveLock lock(n.lock);
    counts->registrations = static_cast<DWORD>(n.registrations.size());
    counts->callbacks = n.callbacks;
    return TRUE;
}

void WINAPI SimSetCallbackEvent(HANDLE event) {
    Notifier& n = TheNotifier();
    ksidle::ExclusiveLock lock(n.lock);
    n.callbackEvent = event;
}

} // extern "C"

// The exports have the types the manager binds them by.
#define POWER_POLICY_OPTIONAL_ENTRY(name)                                                          \
    static_assert(std::is_same_v<decltype(&::name), ksidle::optional_entry::name>, #name);
#include "power_policy_optional_entry_points.inc"
