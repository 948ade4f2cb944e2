#pragma once

#include "power_policy_api.h"
#include "unique_resource.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

namespace ksidle {

// What the power notifications have told since the registration.
struct NotifiedPower {
    std::optional<GUID> activeScheme;
    // As SYSTEM_POWER_STATUS's ACLineStatus: 1 mains, 0 battery.
    std::optional<BYTE> lineStatus;
    ULONG resumes = 0; // resumes from sleep
};

// The ACLineStatus of a GUID_ACDC_POWER_SOURCE value: mains (0) is 1; battery (1) and a
// short-term source such as a UPS (2) are 0. None for a value the platform does not define.
std::optional<BYTE> LineStatusOfPowerSource(DWORD source);

// The monitor thread's registrations for power notifications: the active scheme and the power
// source where the library has PowerSettingRegisterNotification and its unregistration, and the
// resume from sleep where it has PowerRegisterSuspendResumeNotification and its unregistration.
// The callbacks come on threads of the platform's. Each only records what it was told and sets
// the look-now event, which resets as the monitor thread's wait ends: a burst wakes it once.
class PowerNotifications {
public:
    // Whether the library has a pair of entry points to register with.
    static bool Available(const OptionalPowerPolicyApi& api);
    // Whether it has the pair that registers for the power source.
    static bool TellsPowerSource(const OptionalPowerPolicyApi& api);
    // None when the library has no pair, or refuses every registration.
    static std::unique_ptr<PowerNotifications> Register(const OptionalPowerPolicyApi& api);

    // Ends the registrations. Once it returns, no callback of theirs touches this object.
    ~PowerNotifications();
    PowerNotifications(const PowerNotifications&) = delete;
    PowerNotifications& operator=(const PowerNotifications&) = delete;

    HANDLE LookNow() const { return m_lookNow.get(); }
    NotifiedPower Notified() const;
    // The registration for the power source was taken: its first callback tells the source.
    bool TellsPowerSource() const { return m_tellsPowerSource; }

private:
    // One registration, ended with the unregistration of the entry point that made it.
    class Registration {
    public:
        using Unregister = DWORD(WINAPI*)(HPOWERNOTIFY registrationHandle);
        Registration(HPOWERNOTIFY handle, Unregister unregister) noexcept
            : m_handle(handle), m_unregister(unregister) {}
        ~Registration();
        Registration(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        Registration& operator=(Registration&&) = delete;

    private:
        HPOWERNOTIFY m_handle;
        Unregister m_unregister;
    };

    PowerNotifications();
    // Whether the registration was taken.
    bool RegisterSetting(const OptionalPowerPolicyApi& api, const GUID& setting);
    void RegisterResume(const OptionalPowerPolicyApi& api);
    static ULONG CALLBACK OnNotification(PVOID context, ULONG type, PVOID setting);
    void Record(ULONG type, const POWERBROADCAST_SETTING* setting);

    UniqueHandle m_lookNow;
    // Handed to every registration; it stays for as long as they do.
    DeviceNotifySubscribeParameters m_recipient{};
    std::vector<Registration> m_registrations;
    bool m_tellsPowerSource = false;

    // Guards what the callbacks write. Closed once the registrations have ended: a callback that
    // was under way as they ended touches nothing after that.
    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    bool m_closed = false;
    NotifiedPower m_notified;
};

} // namespace ksidle
