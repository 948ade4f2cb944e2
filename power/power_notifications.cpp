#include "power_notifications.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace ksidle {
namespace {

constexpr DWORD kMainsSource = 0;
constexpr DWORD kBatterySource = 1;
constexpr DWORD kShortTermSource = 2;
constexpr BYTE kMains = 1;
constexpr BYTE kBattery = 0;

bool HasSettingPair(const OptionalPowerPolicyApi& api) {
    return api.PowerSettingRegisterNotification != nullptr &&
           api.PowerSettingUnregisterNotification != nullptr;
}

bool HasResumePair(const OptionalPowerPolicyApi& api) {
    return api.PowerRegisterSuspendResumeNotification != nullptr &&
           api.PowerUnregisterSuspendResumeNotification != nullptr;
}

// The setting's data, when it holds at least a T.
template <typename T> std::optional<T> DataOf(const POWERBROADCAST_SETTING& setting) {
    if (setting.DataLength < sizeof(T))
        return std::nullopt;
    T value{};
    std::memcpy(&value, setting.Data, sizeof value);
    return value;
}

} // namespace

std::optional<BYTE> LineStatusOfPowerSource(DWORD source) {
    switch (source) {
    case kMainsSource:
        return kMains;
    case kBatterySource:
    case kShortTermSource:
        return kBattery;
    default:
        return std::nullopt;
    }
}

PowerNotifications::Registration::~Registration() {
    if (m_handle != nullptr)
        m_unregister(m_handle);
}

PowerNotifications::Registration::Registration(Registration&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_unregister(other.m_unregister) {}

bool PowerNotifications::Available(const OptionalPowerPolicyApi& api) {
    return HasSettingPair(api) || HasResumePair(api);
}

bool PowerNotifications::TellsPowerSource(const OptionalPowerPolicyApi& api) {
    return HasSettingPair(api);
}

std::unique_ptr<PowerNotifications>
PowerNotifications::Register(const OptionalPowerPolicyApi& api) {
    if (!Available(api))
        return nullptr;
    std::unique_ptr<PowerNotifications> notifications(new PowerNotifications());
    if (!notifications->m_lookNow)
        return nullptr;
    // Room first: a registration made must never fail to be kept.
    notifications->m_registrations.reserve(3);
    if (HasSettingPair(api)) {
        notifications->RegisterSetting(api, kActivePowerSchemeSetting);
        notifications->m_tellsPowerSource =
            notifications->RegisterSetting(api, kPowerSourceSetting);
    }
    if (HasResumePair(api))
        notifications->RegisterResume(api);
    if (notifications->m_registrations.empty())
        return nullptr;
    return notifications;
}

PowerNotifications::PowerNotifications()
    : m_lookNow(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_recipient{&PowerNotifications::OnNotification, this} {}

PowerNotifications::~PowerNotifications() {
    m_registrations.clear();
    // A callback still under way holds the lock; later ones find the object closed.
    AcquireSRWLockExclusive(&m_lock);
    m_closed = true;
    ReleaseSRWLockExclusive(&m_lock);
}

bool PowerNotifications::RegisterSetting(const OptionalPowerPolicyApi& api, const GUID& setting) {
    HPOWERNOTIFY handle = nullptr;
    if (api.PowerSettingRegisterNotification(&setting, kDeviceNotifyCallback, &m_recipient,
                                             &handle) != ERROR_SUCCESS ||
        handle == nullptr)
        return false;
    m_registrations.emplace_back(handle, api.PowerSettingUnregisterNotification);
    return true;
}

void PowerNotifications::RegisterResume(const OptionalPowerPolicyApi& api) {
    HPOWERNOTIFY handle = nullptr;
    if (api.PowerRegisterSuspendResumeNotification(kDeviceNotifyCallback, &m_recipient, &handle) ==
            ERROR_SUCCESS &&
        handle != nullptr)
        m_registrations.emplace_back(handle, api.PowerUnregisterSuspendResumeNotification);
}

NotifiedPower PowerNotifications::Notified() const {
    AcquireSRWLockShared(&m_lock);
    const NotifiedPower notified = m_notified;
    ReleaseSRWLockShared(&m_lock);
    return notified;
}

ULONG CALLBACK PowerNotifications::OnNotification(PVOID context, ULONG type, PVOID setting) {
    static_cast<PowerNotifications*>(context)->Record(
        type, static_cast<const POWERBROADCAST_SETTING*>(setting));
    return ERROR_SUCCESS;
}

void PowerNotifications::Record(ULONG type, const POWERBROADCAST_SETTING* setting) {
    AcquireSRWLockExclusive(&m_lock);
    bool told = false;
    if (m_closed) {
        // The registrations have ended: nothing here is read any more.
    } else if (type == PBT_POWERSETTINGCHANGE && setting != nullptr) {
        if (IsEqualGUID(setting->PowerSetting, kActivePowerSchemeSetting)) {
            if (const auto scheme = DataOf<GUID>(*setting)) {
                m_notified.activeScheme = *scheme;
                told = true;
            }
        } else if (IsEqualGUID(setting->PowerSetting, kPowerSourceSetting)) {
            if (const auto source = DataOf<DWORD>(*setting)) {
                if (const auto line = LineStatusOfPowerSource(*source)) {
                    m_notified.lineStatus = *line;
                    told = true;
                }
            }
        }
    } else if (type == PBT_APMRESUMEAUTOMATIC) {
        // Sent at every resume; PBT_APMRESUMESUSPEND may follow it, for the same resume.
        ++m_notified.resumes;
        told = true;
    }
    if (told)
        SetEvent(m_lookNow.get());
    ReleaseSRWLockExclusive(&m_lock);
}

} // namespace ksidle
