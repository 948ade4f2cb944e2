// The power notifications: registrations refused or taken, the first callback with the current
// value, a callback at every activation, power source change, suspend and resume, none after the
// unregistration, and the arguments the platform refuses.
#include "sim_fixture.h"

#include "program_support.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace ksidle::sim::test {
namespace {

// Generous: only a callback that never comes runs into it.
constexpr DWORD kPatienceMs = 30000;

// One callback as it came.
struct Told {
    ULONG type = 0;
    bool hasSetting = false;
    GUID setting{};
    DWORD length = 0;
    GUID scheme{};
    DWORD source = 0;
    DWORD thread = 0;
};

// Keeps every callback made to it.
class Recorder {
public:
    ksidle::DeviceNotifySubscribeParameters Recipient() { return {&Recorder::OnCallback, this}; }
    std::vector<Told> Seen() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }

    // Called back with the recorder's registration, ends it from inside its own callback.
    optional_entry::PowerSettingUnregisterNotification endFromCallback = nullptr;
    HPOWERNOTIFY handle = nullptr;
    DWORD endedFromCallback = ERROR_INVALID_FUNCTION;

private:
    static ULONG CALLBACK OnCallback(PVOID context, ULONG type, PVOID setting) {
        auto& self = *static_cast<Recorder*>(context);
        Told told;
        told.type = type;
        told.thread = GetCurrentThreadId();
        if (setting != nullptr) {
            const auto& message = *static_cast<const POWERBROADCAST_SETTING*>(setting);
            told.hasSetting = true;
            told.setting = message.PowerSetting;
            told.length = message.DataLength;
            if (message.DataLength == sizeof(GUID))
                std::memcpy(&told.scheme, message.Data, sizeof(GUID));
            else if (message.DataLength == sizeof(DWORD))
                std::memcpy(&told.source, message.Data, sizeof(DWORD));
        }
        {
            std::lock_guard<std::mutex> lock(self.m_lock);
            self.m_seen.push_back(told);
        }
        if (self.endFromCallback != nullptr)
            self.endedFromCallback = self.endFromCallback(self.handle);
        return ERROR_SUCCESS;
    }

    mutable std::mutex m_lock;
    std::vector<Told> m_seen;
};

bool SameGuid(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b) != FALSE;
}

class Notifications : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        const HMODULE library = client.module();
        registerSetting =
            ProcAddress<decltype(registerSetting)>(library, "PowerSettingRegisterNotification");
        unregisterSetting =
            ProcAddress<decltype(unregisterSetting)>(library, "PowerSettingUnregisterNotification");
        registerResume = ProcAddress<decltype(registerResume)>(
            library, "PowerRegisterSuspendResumeNotification");
        unregisterResume = ProcAddress<decltype(unregisterResume)>(
            library, "PowerUnregisterSuspendResumeNotification");
        ASSERT_TRUE(registerSetting && unregisterSetting && registerResume && unregisterResume);
        client.SetNotifications(true);
        client.SetCallbackEvent(called.get());
    }

    void TearDown() override {
        for (const auto& [handle, setting] : registered)
            (setting ? unregisterSetting : unregisterResume)(handle);
        client.SetCallbackEvent(nullptr);
        SimTest::TearDown();
    }

    HPOWERNOTIFY RegisterFor(const GUID& setting, Recorder& recorder) {
        auto recipient = recorder.Recipient();
        HPOWERNOTIFY handle = nullptr;
        EXPECT_EQ(registerSetting(&setting, kDeviceNotifyCallback, &recipient, &handle), 0u);
        EXPECT_NE(handle, nullptr);
        registered.push_back({handle, true});
        return handle;
    }

    HPOWERNOTIFY RegisterForResume(Recorder& recorder) {
        auto recipient = recorder.Recipient();
        HPOWERNOTIFY handle = nullptr;
        EXPECT_EQ(registerResume(kDeviceNotifyCallback, &recipient, &handle), 0u);
        registered.push_back({handle, false});
        return handle;
    }

    DWORD End(HPOWERNOTIFY handle) {
        for (auto r = registered.begin(); r != registered.end(); ++r) {
            if (r->first == handle) {
                const bool setting = r->second;
                registered.erase(r);
                return (setting ? unregisterSetting : unregisterResume)(handle);
            }
        }
        return ERROR_NOT_FOUND;
    }

    // Until `count` callbacks of this test have returned.
    void AwaitCallbacks(DWORD count) {
        while (client.NotificationCounts().callbacks < count) {
            ASSERT_EQ(WaitForSingleObject(called.get(), kPatienceMs), WAIT_OBJECT_0)
                << "only " << client.NotificationCounts().callbacks << " of " << count
                << " callbacks came";
        }
    }

    optional_entry::PowerSettingRegisterNotification registerSetting = nullptr;
    optional_entry::PowerSettingUnregisterNotification unregisterSetting = nullptr;
    optional_entry::PowerRegisterSuspendResumeNotification registerResume = nullptr;
    optional_entry::PowerUnregisterSuspendResumeNotification unregisterResume = nullptr;
    UniqueHandle called = tools::NewEvent();
    std::vector<std::pair<HPOWERNOTIFY, bool>> registered; // handle, a setting's
};

// A process's own schemes have no notifications until asked for them; a simulated machine has.
TEST_F(Notifications, AreRefusedInAProcesssOwnSchemesUntilTurnedOn) {
    Recorder recorder;
    auto recipient = recorder.Recipient();
    HPOWERNOTIFY handle = nullptr;
    client.SetNotifications(false);
    EXPECT_EQ(
        registerSetting(&kActivePowerSchemeSetting, kDeviceNotifyCallback, &recipient, &handle),
        static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(registerResume(kDeviceNotifyCallback, &recipient, &handle),
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    client.Reset(); // as by default
    const DWORD byDefault =
        registerSetting(&kActivePowerSchemeSetting, kDeviceNotifyCallback, &recipient, &handle);
    if (client.UsesSharedStore()) {
        EXPECT_EQ(byDefault, 0u);
        registered.push_back({handle, true});
    } else {
        EXPECT_EQ(byDefault, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
    EXPECT_EQ(client.NotificationCounts().registrations, client.UsesSharedStore() ? 1u : 0u);
}

TEST_F(Notifications, ASettingIsToldAtOnceWithItsValueOnAThreadOfTheLibrarys) {
    Recorder scheme;
    Recorder source;
    RegisterFor(kActivePowerSchemeSetting, scheme);
    RegisterFor(kPowerSourceSetting, source);
    AwaitCallbacks(2);
    EXPECT_EQ(client.NotificationCounts().registrations, 2u);
    const std::vector<Told> schemeSeen = scheme.Seen();
    ASSERT_EQ(schemeSeen.size(), 1u);
    EXPECT_EQ(schemeSeen[0].type, static_cast<ULONG>(PBT_POWERSETTINGCHANGE));
    EXPECT_TRUE(SameGuid(schemeSeen[0].setting, kActivePowerSchemeSetting));
    EXPECT_EQ(schemeSeen[0].length, sizeof(GUID));
    EXPECT_TRUE(SameGuid(schemeSeen[0].scheme, kSchemeA));
    EXPECT_NE(schemeSeen[0].thread, GetCurrentThreadId());
    const std::vector<Told> sourceSeen = source.Seen();
    ASSERT_EQ(sourceSeen.size(), 1u);
    EXPECT_TRUE(SameGuid(sourceSeen[0].setting, kPowerSourceSetting));
    EXPECT_EQ(sourceSeen[0].length, sizeof(DWORD));
    EXPECT_EQ(sourceSeen[0].source, kSimMainsPower);
}

// Also an activation of the scheme active already, and one through the power-policy function.
TEST_F(Notifications, EveryActivationIsTold) {
    Recorder recorder;
    RegisterFor(kActivePowerSchemeSetting, recorder);
    AwaitCallbacks(1);
    ASSERT_TRUE(client.SetActive(kSchemeB));
    AwaitCallbacks(2);
    ASSERT_EQ(api.PowerSetActiveScheme(nullptr, &kSchemeB), 0u);
    AwaitCallbacks(3);
    ASSERT_TRUE(client.SetActive(kSchemeA));
    AwaitCallbacks(4);
    const std::vector<Told> seen = recorder.Seen();
    ASSERT_EQ(seen.size(), 4u);
    const GUID* expected[] = {&kSchemeA, &kSchemeB, &kSchemeB, &kSchemeA};
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(SameGuid(seen[i].scheme, *expected[i])) << i;
}

TEST_F(Notifications, EveryPowerSourceIsTold) {
    Recorder recorder;
    RegisterFor(kPowerSourceSetting, recorder);
    AwaitCallbacks(1);
    ASSERT_TRUE(client.SetPowerSource(kSimBatteryPower));
    AwaitCallbacks(2);
    ASSERT_TRUE(client.SetPowerSource(kSimShortTermPower));
    AwaitCallbacks(3);
    EXPECT_FALSE(client.SetPowerSource(3));
    EXPECT_EQ(client.PowerSource(), kSimShortTermPower);
    ASSERT_TRUE(client.SetPowerSource(kSimMainsPower));
    AwaitCallbacks(4);
    const std::vector<Told> seen = recorder.Seen();
    ASSERT_EQ(seen.size(), 4u);
    const DWORD expected[] = {kSimMainsPower, kSimBatteryPower, kSimShortTermPower, kSimMainsPower};
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].source, expected[i]) << i;
}

// A setting's first callback comes in the same round as whatever else is due, so once it has
// come, a first callback of the suspend and resume registration would have come too.
TEST_F(Notifications, SuspendAndResumeAreToldWithoutAFirstCallback) {
    Recorder sleep;
    Recorder marker;
    RegisterForResume(sleep);
    RegisterFor(kPowerSourceSetting, marker);
    AwaitCallbacks(1);
    EXPECT_TRUE(sleep.Seen().empty());
    ASSERT_TRUE(client.Suspend());
    AwaitCallbacks(2);
    ASSERT_TRUE(client.Resume());
    AwaitCallbacks(4);
    const std::vector<Told> seen = sleep.Seen();
    ASSERT_EQ(seen.size(), 3u);
    const ULONG expected[] = {PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC, PBT_APMRESUMESUSPEND};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i]) << i;
        EXPECT_FALSE(seen[i].hasSetting) << i;
    }
}

// A registration made after the unregistration is told in the same rounds as the ended one was.
TEST_F(Notifications, NoCallbackComesOnceTheUnregistrationHasReturned) {
    Recorder ended;
    const HPOWERNOTIFY handle = RegisterFor(kActivePowerSchemeSetting, ended);
    AwaitCallbacks(1);
    EXPECT_EQ(End(handle), 0u);
    EXPECT_EQ(client.NotificationCounts().registrations, 0u);
    Recorder marker;
    RegisterFor(kActivePowerSchemeSetting, marker);
    AwaitCallbacks(2);
    ASSERT_TRUE(client.SetActive(kSchemeB));
    AwaitCallbacks(3);
    EXPECT_EQ(ended.Seen().size(), 1u);
    EXPECT_EQ(marker.Seen().size(), 2u);
}

// A test's variant of the library beside the library itself: each copy calls back its own
// registrations and, once they are ended, ends its callback thread, which lets the copy go.
TEST_F(Notifications, TwoCopiesInOneProcessEachEndTheirOwnCallbackThread) {
    Recorder first;
    RegisterFor(kActivePowerSchemeSetting, first);
    AwaitCallbacks(1);

    HMODULE copy = nullptr;
    {
        const SimClient variant(SimVariantPath(L"PowerSettingAccessCheck"));
        copy = variant.module();
        variant.SetNotifications(true);
        const UniqueHandle variantCalled = tools::NewEvent();
        variant.SetCallbackEvent(variantCalled.get());
        const auto registerThere =
            ProcAddress<decltype(registerSetting)>(copy, "PowerSettingRegisterNotification");
        const auto unregisterThere =
            ProcAddress<decltype(unregisterSetting)>(copy, "PowerSettingUnregisterNotification");
        ASSERT_TRUE(registerThere && unregisterThere);
        Recorder second;
        auto recipient = second.Recipient();
        HPOWERNOTIFY handle = nullptr;
        ASSERT_EQ(registerThere(&kPowerSourceSetting, kDeviceNotifyCallback, &recipient, &handle),
                  0u);
        ASSERT_EQ(WaitForSingleObject(variantCalled.get(), kPatienceMs), WAIT_OBJECT_0)
            << "the copy's first callback never came";
        EXPECT_EQ(unregisterThere(handle), 0u);
        variant.SetCallbackEvent(nullptr);
        variant.Reset();
    }
    // The copy is gone once its callback thread has given its reference back.
    const ULONGLONG due = GetTickCount64() + kPatienceMs;
    HMODULE stillThere = nullptr;
    while (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(copy), &stillThere) &&
           GetTickCount64() < due)
        Sleep(10);
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    reinterpret_cast<LPCWSTR>(copy), &stillThere))
        << "the copy's callback thread never ended";
    EXPECT_EQ(first.Seen().size(), 1u);
}

TEST_F(Notifications, ACallbackMayEndItsOwnRegistration) {
    Recorder recorder;
    auto recipient = recorder.Recipient();
    recorder.endFromCallback = unregisterSetting;
    // The handle is there before the first callback can come: the registration waits for the
    // lock that the callback thread takes to deliver it.
    ASSERT_EQ(
        registerSetting(&kPowerSourceSetting, kDeviceNotifyCallback, &recipient, &recorder.handle),
        0u);
    AwaitCallbacks(1);
    EXPECT_EQ(recorder.endedFromCallback, 0u);
    EXPECT_EQ(client.NotificationCounts().registrations, 0u);
}

TEST_F(Notifications, WhatThePlatformRefusesIsRefused) {
    Recorder recorder;
    auto recipient = recorder.Recipient();
    DeviceNotifySubscribeParameters noCallback{nullptr, &recorder};
    HPOWERNOTIFY handle = nullptr;
    const struct {
        const char* what;
        const GUID* setting;
        DWORD flags;
        HANDLE recipient;
        PHPOWERNOTIFY handle;
        DWORD error;
    } cases[] = {
        {"a window's handle", &kPowerSourceSetting, 0, &recipient, &handle,
         ERROR_INVALID_PARAMETER},
        {"no recipient", &kPowerSourceSetting, kDeviceNotifyCallback, nullptr, &handle,
         ERROR_INVALID_PARAMETER},
        {"no callback", &kPowerSourceSetting, kDeviceNotifyCallback, &noCallback, &handle,
         ERROR_INVALID_PARAMETER},
        {"nowhere for the handle", &kPowerSourceSetting, kDeviceNotifyCallback, &recipient, nullptr,
         ERROR_INVALID_PARAMETER},
        {"no setting", nullptr, kDeviceNotifyCallback, &recipient, &handle,
         ERROR_INVALID_PARAMETER},
        {"another setting", &kSubgroup, kDeviceNotifyCallback, &recipient, &handle,
         ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(registerSetting(c.setting, c.flags, c.recipient, c.handle), c.error) << c.what;
    EXPECT_EQ(registerResume(0, &recipient, &handle), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(client.NotificationCounts().registrations, 0u);

    const HPOWERNOTIFY setting = RegisterFor(kPowerSourceSetting, recorder);
    EXPECT_EQ(unregisterResume(setting), static_cast<DWORD>(ERROR_INVALID_HANDLE))
        << "a setting's handle is no suspend and resume registration";
    EXPECT_EQ(End(setting), 0u);
    EXPECT_EQ(unregisterSetting(setting), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "ended";
    EXPECT_EQ(unregisterSetting(nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
} // namespace ksidle::sim::test
