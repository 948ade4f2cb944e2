// The plug-in's faces, its notifications, and the power manager's life under the plug-ins.
#include "plugin_fixture.h"

#include <ocidl.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace ksidle::module_test {
namespace {

// A clock that counts the references it is given.
class FakeClock final : public IReferenceClock {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT,
                                         DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                             DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

    LONG refs = 1;
};

IDistributorNotify* NotifyOf(IUnknown* inner) {
    IDistributorNotify* notify = nullptr;
    EXPECT_EQ(S_OK,
              inner->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&notify)));
    return notify;
}

TEST_F(PluginTest, PlainPluginIsItsOwnOwner) {
    auto* unknown = CreatePlain<IUnknown>(IID_IUnknown);
    ASSERT_NE(nullptr, unknown);
    IDistributorNotify* notify = NotifyOf(unknown);
    ASSERT_NE(nullptr, notify);

    IUnknown* viaNotify = nullptr;
    EXPECT_EQ(S_OK, notify->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaNotify)));
    EXPECT_EQ(unknown, viaNotify);
    IDistributorNotify* again = nullptr;
    EXPECT_EQ(S_OK,
              notify->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&again)));
    EXPECT_EQ(notify, again);

    // Four references in all; the last release destroys the plug-in and its manager.
    EXPECT_EQ(3u, again->Release());
    EXPECT_EQ(2u, viaNotify->Release());
    EXPECT_EQ(1u, notify->Release());
    EXPECT_EQ(1, g_cPlugins);
    EXPECT_EQ(0u, unknown->Release());
    EXPECT_EQ(1u, CountOf(traces.Texts(), kDeleteTrace));
}

TEST_F(PluginTest, PlainCreationCanAskForTheNotifyFace) {
    auto* notify = CreatePlain<IDistributorNotify>(IID_IDistributorNotify);
    ASSERT_NE(nullptr, notify);
    EXPECT_EQ(S_OK, notify->Stop());
    EXPECT_EQ(0u, notify->Release());
}

TEST_F(PluginTest, InnerObjectAnswersOnlyItsOwnInterfaces) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    IUnknown* inner = outer->Inner();
    EXPECT_EQ(E_POINTER, inner->QueryInterface(IID_IDistributorNotify, nullptr));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, inner->QueryInterface(IID_IPersist, &out));
    EXPECT_EQ(nullptr, out);

    // Its IUnknown is the non-delegating face itself, counted on the plug-in, not the outer.
    IUnknown* same = nullptr;
    EXPECT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)));
    EXPECT_EQ(inner, same);
    EXPECT_EQ(1, outer->References());
    EXPECT_EQ(1u, same->Release());
    outer->ReleaseInner();
}

TEST_F(PluginTest, NotifyFaceOfAggregatedPluginForwardsToTheOuterObject) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    EXPECT_EQ(1, outer->References()); // creation takes no reference on the outer object

    IDistributorNotify* notify = NotifyOf(outer->Inner());
    ASSERT_NE(nullptr, notify);
    EXPECT_EQ(2, outer->References());

    IUnknown* owner = nullptr;
    EXPECT_EQ(S_OK, notify->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&owner)));
    EXPECT_EQ(static_cast<IUnknown*>(outer.get()), owner);
    EXPECT_EQ(3, outer->References());
    owner->Release();

    // An interface the outer object refuses with a code of its own comes back unchanged.
    constexpr IID kRefusedIid = {
        0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
    outer->Refuse(kRefusedIid, E_ACCESSDENIED);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_ACCESSDENIED, notify->QueryInterface(kRefusedIid, &out));
    EXPECT_EQ(nullptr, out);

    EXPECT_EQ(3u, notify->AddRef());
    EXPECT_EQ(2u, notify->Release());
    EXPECT_EQ(1u, notify->Release());
    EXPECT_EQ(1, g_cPlugins); // the face's references never reached the plug-in
    outer->ReleaseInner();
    EXPECT_EQ(0, g_cPlugins);
}

TEST_F(PluginTest, NotificationsSucceedAndLeaveTheSchemeAlone) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    IDistributorNotify* notify = NotifyOf(outer->Inner());
    ASSERT_NE(nullptr, notify);
    WaitForMonitorThread();
    sim.ClearLog();

    FakeClock clock;
    const std::vector<std::function<HRESULT()>> calls = {
        [&] { return notify->Run(0); },
        [&] { return notify->Pause(); },
        [&] { return notify->SetSyncSource(&clock); },
        [&] { return notify->Run(-1); },
        [&] { return notify->NotifyGraphChange(); },
        [&] { return notify->SetSyncSource(nullptr); },
        [&] { return notify->Stop(); },
        [&] { return notify->Run(0x7FFFFFFFFFFFFFFF); },
        [&] { return notify->Stop(); },
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& call : calls)
            EXPECT_EQ(S_OK, call());
    }
    EXPECT_EQ(1, clock.refs);
    for (const SimCall& call : sim.Log())
        EXPECT_FALSE(IsSchemeChange(call)) << sim::Describe(call);
    ExpectSchemeA(sim, kConfigured, kConfigured);
    EXPECT_EQ(0u, CountOf(traces.Texts(), kStopTrace));

    notify->Release();
    outer->ReleaseInner();
}

TEST_F(PluginTest, FirstPluginStartsAndLastPluginStopsTheManager) {
    const auto first = AggregatingOuter::Create();
    Aggregate(*first);
    EXPECT_EQ(1, g_cPlugins);
    ASSERT_NE(nullptr, g_pPwrManagerTool);
    PwrManagerTool* const manager = g_pPwrManagerTool;
    std::vector<std::string> texts = traces.Texts();
    EXPECT_LT(Find(texts, kCreateTrace), Find(texts, kStartTrace));
    EXPECT_EQ(texts.size(), Find(texts, kStopTrace));
    ExpectSchemeA(sim, kConfigured, kConfigured);
    std::vector<SimCall> log = sim.Log();
    ExpectWritesThenActivation(log, FirstChange(log, 0));
    WaitForMonitorThread();

    // Later plug-ins only count themselves.
    sim.ClearLog();
    const auto second = AggregatingOuter::Create();
    Aggregate(*second);
    EXPECT_EQ(2, g_cPlugins);
    EXPECT_EQ(manager, g_pPwrManagerTool);
    first->ReleaseInner();
    EXPECT_EQ(1, g_cPlugins);
    EXPECT_EQ(manager, g_pPwrManagerTool);
    log = sim.Log();
    EXPECT_EQ(log.size(), FirstChange(log, 0));
    EXPECT_EQ(1u, CountOf(traces.Texts(), kCreateTrace));
    EXPECT_EQ(0u, CountOf(traces.Texts(), kStopTrace));

    // The last one joins the monitor thread before the values go back, then deletes.
    sim.ClearLog();
    second->ReleaseInner();
    EXPECT_EQ(0, g_cPlugins);
    EXPECT_EQ(nullptr, g_pPwrManagerTool);
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
    log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(GetCurrentThreadId(), log[i].threadId) << sim::Describe(log[i]);
    texts = traces.Texts();
    const std::size_t stop = Find(texts, kStopTrace);
    EXPECT_LT(stop, Find(texts, kDeleteTrace, stop));
    EXPECT_LT(stop, texts.size());
}

// The monitor thread is held inside the library in the middle of a cycle while the last plug-in
// goes: the values may go back only once that cycle has ended and the thread is gone.
TEST_F(PluginTest, LastReleaseWaitsForTheCycleInProgressBeforeGivingValuesBack) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    WaitForMonitorThread();
    const UniqueHandle entered = tools::NewEvent();
    const UniqueHandle release = tools::NewEvent(true);
    const UniqueHandle written = tools::NewEvent(true);
    sim.SetCallGate(SimFn_PowerEnumerate, entered.get(), release.get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered.get(), 30000)); // the next cycle
    sim.SetCallEvent(SimFn_PowerWriteACValueIndex, written.get());
    sim.SetCallEvent(SimFn_PowerWriteDCValueIndex, written.get());

    sim.ClearLog();
    DWORD releasing = 0;
    std::thread releaser([&] {
        releasing = GetCurrentThreadId();
        outer->ReleaseInner();
    });
    // A release that did not wait for the thread would write now. Waiting longer only makes the
    // check stricter; it cannot fail a correct release.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(written.get(), 200));
    SetEvent(release.get());
    releaser.join();
    sim.SetCallGate(SimFn_PowerEnumerate, nullptr, nullptr);

    // The held cycle's calls all come before the first write back.
    const std::vector<SimCall> log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ASSERT_LT(restore, log.size());
    EXPECT_NE(releasing, log.front().threadId) << "the held cycle made no further call";
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(releasing, log[i].threadId) << sim::Describe(log[i]);
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
}

TEST_F(PluginTest, NewPluginAfterIdleMakesAFreshManagerThatRereadsTheConfiguration) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    outer->ReleaseInner();
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);

    // The first manager created the key; a new value there must reach the next one.
    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor", 0,
                                           KEY_SET_VALUE, key.put()));
    const DWORD demote = 77;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"m_acDemoteThreshold", 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&demote), sizeof demote));

    const auto again = AggregatingOuter::Create();
    Aggregate(*again);
    ASSERT_NE(nullptr, g_pPwrManagerTool);
    EXPECT_EQ(2u, CountOf(traces.Texts(), kCreateTrace));
    Values ac = kConfigured;
    ac[kDemoteThreshold] = demote;
    ExpectSchemeA(sim, ac, kConfigured);
    again->ReleaseInner();
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
}

PwrManagerTool* NoMemory() {
    return nullptr;
}
PwrManagerTool* ThrowsBadAlloc() {
    throw std::bad_alloc();
}
PwrManagerTool* ThrowsOther() {
    throw std::runtime_error("construction failed");
}

struct ManagerFailure {
    const char* name;
    PowerManagerFactory factory;
};

const ManagerFailure kManagerFailures[] = {
    {"allocationFails", &NoMemory},
    {"allocationThrows", &ThrowsBadAlloc},
    {"constructionThrows", &ThrowsOther},
};

class ManagerUnavailable : public PluginTest, public testing::WithParamInterface<ManagerFailure> {};

TEST_P(ManagerUnavailable, CreationFailsWithoutCountingAndLaterCreationRetries) {
    PluginPowerManagerFactory() = GetParam().factory;
    HRESULT hr = S_OK;
    EXPECT_EQ(nullptr, CKsPlugin::CreateInstance(nullptr, &hr));
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    EXPECT_EQ(0, g_cPlugins);
    EXPECT_EQ(nullptr, g_pPwrManagerTool);
    EXPECT_EQ(S_OK, DllCanUnloadNow()); // nothing half-built stays alive

    const ComPtr<IClassFactory> factory = Factory();
    const auto outer = AggregatingOuter::Create();
    EXPECT_EQ(E_OUTOFMEMORY, factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner()));
    EXPECT_EQ(nullptr, outer->Inner());
    EXPECT_EQ(1, outer->References());
    EXPECT_TRUE(sim.Log().empty());

    PluginPowerManagerFactory() = &NewPowerManager;
    EXPECT_EQ(S_OK, factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner()));
    EXPECT_EQ(1, g_cPlugins);
    EXPECT_NE(nullptr, g_pPwrManagerTool);
    ExpectSchemeA(sim, kConfigured, kConfigured);
    outer->ReleaseInner();
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerUnavailable, testing::ValuesIn(kManagerFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Each plug-in through a class object of its own, as separate callers of the module get them.
HRESULT CreateThroughClassObject(IUnknown* outer, REFIID iid, void** out) {
    ComPtr<IClassFactory> factory;
    const HRESULT hr = DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, factory.put_void());
    return FAILED(hr) ? hr : factory->CreateInstance(outer, iid, out);
}

TEST_F(PluginTest, ManyThreadsCreatingAndReleasingPlugins) {
    EXPECT_EQ(
        0, CreateAndReleaseOnManyThreads(8, 25, ThreadApartment::kNone, &CreateThroughClassObject));
    EXPECT_EQ(S_OK, DllCanUnloadNow());
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
    ExpectScheme(sim, kSchemeB, kOwnAcB, kOwnDcB);
    const std::vector<std::string> texts = traces.Texts();
    EXPECT_LE(1u, CountOf(texts, kCreateTrace));
    EXPECT_EQ(CountOf(texts, kCreateTrace), CountOf(texts, kDeleteTrace));
    EXPECT_EQ(CountOf(texts, kStartTrace), CountOf(texts, kStopTrace));
}

} // namespace
} // namespace ksidle::module_test
