// The plug-in's faces, its notifications, and the power manager's life under the plug-ins.
#include "plugin_fixture.h"

#include "seams.h"
#include "text.h"
#include "unique_resource.h"

#include <control.h>
#include <ks.h>
#include <ksproxy.h>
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
    EXPECT_EQ(inner->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&notify)),
              S_OK);
    return notify;
}

TEST_F(PluginTest, PlainPluginIsItsOwnOwner) {
    auto* unknown = CreatePlain<IUnknown>(IID_IUnknown);
    ASSERT_NE(unknown, nullptr);
    IDistributorNotify* notify = NotifyOf(unknown);
    ASSERT_NE(notify, nullptr);

    IUnknown* viaNotify = nullptr;
    EXPECT_EQ(notify->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaNotify)), S_OK);
    EXPECT_EQ(viaNotify, unknown);
    IDistributorNotify* again = nullptr;
    EXPECT_EQ(notify->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&again)),
              S_OK);
    EXPECT_EQ(again, notify);

    // Four references in all; the last release destroys the plug-in and its manager.
    EXPECT_EQ(again->Release(), 3u);
    EXPECT_EQ(viaNotify->Release(), 2u);
    EXPECT_EQ(notify->Release(), 1u);
    EXPECT_EQ(g_cPlugins, 1);
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(CountOf(traces.Texts(), kDeleteTrace), 1u);
}

TEST_F(PluginTest, PlainCreationCanAskForTheNotifyFace) {
    auto* notify = CreatePlain<IDistributorNotify>(IID_IDistributorNotify);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->Stop(), S_OK);
    EXPECT_EQ(notify->Release(), 0u);
}

struct Interface {
    const char* name;
    const IID* iid;
};

// The plug-in's own two faces.
const Interface kAnswered[] = {
    {"IUnknown", &IID_IUnknown},
    {"IDistributorNotify", &IID_IDistributorNotify},
};

// What the filter around it, its pins, its clock or COM's plumbing answer, never the plug-in.
const Interface kRefused[] = {
    {"IBaseFilter", &IID_IBaseFilter},
    {"IMediaFilter", &IID_IMediaFilter},
    {"IPersist", &IID_IPersist},
    {"IPin", &IID_IPin},
    {"IKsPropertySet", &IID_IKsPropertySet},
    {"IKsControl", &IID_IKsControl},
    {"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags},
    {"IMediaControl", &IID_IMediaControl},
    {"IReferenceClock", &IID_IReferenceClock},
    {"IClassFactory", &IID_IClassFactory},
    {"IMarshal", &IID_IMarshal},
    {"IDispatch", &IID_IDispatch},
};

// Every answered interface comes with a reference, every refused one with a null out-pointer.
void ExpectAnswersOnlyItsOwnInterfaces(IUnknown* face) {
    for (const Interface& answered : kAnswered) {
        IUnknown* out = nullptr;
        EXPECT_EQ(face->QueryInterface(*answered.iid, reinterpret_cast<void**>(&out)), S_OK)
            << answered.name;
        ASSERT_NE(out, nullptr) << answered.name;
        out->Release();
    }
    for (const Interface& refused : kRefused) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(face->QueryInterface(*refused.iid, &out), E_NOINTERFACE) << refused.name;
        EXPECT_EQ(out, nullptr) << refused.name;
    }
}

TEST_F(PluginTest, InnerObjectAnswersOnlyItsOwnInterfaces) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    IUnknown* inner = outer->Inner();
    EXPECT_EQ(inner->QueryInterface(IID_IDistributorNotify, nullptr), E_POINTER);
    ExpectAnswersOnlyItsOwnInterfaces(inner);
    EXPECT_EQ(outer->References(), 1);

    // Its IUnknown is the non-delegating face itself, counted on the plug-in, not the outer.
    IUnknown* same = nullptr;
    EXPECT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, inner);
    EXPECT_EQ(outer->References(), 1);
    EXPECT_EQ(same->Release(), 1u);
    outer->ReleaseInner();
}

// A plain plug-in is its own owner: both of its faces answer alike.
TEST_F(PluginTest, PlainPluginAnswersOnlyItsOwnInterfacesOnEitherFace) {
    auto* unknown = CreatePlain<IUnknown>(IID_IUnknown);
    ASSERT_NE(unknown, nullptr);
    IDistributorNotify* notify = NotifyOf(unknown);
    ASSERT_NE(notify, nullptr);
    ExpectAnswersOnlyItsOwnInterfaces(unknown);
    ExpectAnswersOnlyItsOwnInterfaces(notify);
    EXPECT_EQ(notify->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
}

TEST_F(PluginTest, NotifyFaceOfAggregatedPluginForwardsToTheOuterObject) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    EXPECT_EQ(outer->References(), 1); // creation takes no reference on the outer object

    IDistributorNotify* notify = NotifyOf(outer->Inner());
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(outer->References(), 2);

    IUnknown* owner = nullptr;
    EXPECT_EQ(notify->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&owner)), S_OK);
    EXPECT_EQ(owner, static_cast<IUnknown*>(outer.get()));
    EXPECT_EQ(outer->References(), 3);
    owner->Release();

    // An interface the outer object refuses with a code of its own comes back unchanged.
    constexpr IID kRefusedIid = {
        0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
    outer->Refuse(kRefusedIid, E_ACCESSDENIED);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(notify->QueryInterface(kRefusedIid, &out), E_ACCESSDENIED);
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(notify->AddRef(), 3u);
    EXPECT_EQ(notify->Release(), 2u);
    EXPECT_EQ(notify->Release(), 1u);
    EXPECT_EQ(g_cPlugins, 1); // the face's references never reached the plug-in
    outer->ReleaseInner();
    EXPECT_EQ(g_cPlugins, 0);
}

TEST_F(PluginTest, NotificationsSucceedAndLeaveTheSchemeAlone) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    IDistributorNotify* notify = NotifyOf(outer->Inner());
    ASSERT_NE(notify, nullptr);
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
            EXPECT_EQ(call(), S_OK);
    }
    EXPECT_EQ(clock.refs, 1);
    for (const SimCall& call : sim.Log())
        EXPECT_FALSE(IsSchemeChange(call)) << sim::Describe(call);
    ExpectHeld(sim, kSchemeA);
    EXPECT_EQ(CountOf(traces.Texts(), kStopTrace), 0u);

    notify->Release();
    outer->ReleaseInner();
}

TEST_F(PluginTest, FirstPluginStartsAndLastPluginStopsTheManager) {
    const auto first = AggregatingOuter::Create();
    Aggregate(*first);
    EXPECT_EQ(g_cPlugins, 1);
    ASSERT_NE(g_pPwrManagerTool, nullptr);
    PwrManagerTool* const manager = g_pPwrManagerTool;
    std::vector<std::string> texts = traces.Texts();
    EXPECT_LT(Find(texts, kCreateTrace), Find(texts, kStartTrace));
    EXPECT_EQ(Find(texts, kStopTrace), texts.size());
    ExpectHeld(sim, kSchemeA);
    std::vector<SimCall> log = sim.Log();
    ExpectWritesThenActivation(log, FirstChange(log, 0));
    WaitForMonitorThread();

    // Later plug-ins only count themselves.
    sim.ClearLog();
    const auto second = AggregatingOuter::Create();
    Aggregate(*second);
    EXPECT_EQ(g_cPlugins, 2);
    EXPECT_EQ(g_pPwrManagerTool, manager);
    first->ReleaseInner();
    EXPECT_EQ(g_cPlugins, 1);
    EXPECT_EQ(g_pPwrManagerTool, manager);
    log = sim.Log();
    EXPECT_EQ(FirstChange(log, 0), log.size());
    EXPECT_EQ(CountOf(traces.Texts(), kCreateTrace), 1u);
    EXPECT_EQ(CountOf(traces.Texts(), kStopTrace), 0u);

    // The last one joins the monitor thread before the values go back, then deletes.
    sim.ClearLog();
    second->ReleaseInner();
    EXPECT_EQ(g_cPlugins, 0);
    EXPECT_EQ(g_pPwrManagerTool, nullptr);
    ExpectSchemeA(sim, kAcA, kDcA);
    log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ExpectWritesThenActivation(log, restore);
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(log[i].threadId, GetCurrentThreadId()) << sim::Describe(log[i]);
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
    ASSERT_EQ(WaitForSingleObject(entered.get(), 30000), WAIT_OBJECT_0); // the next cycle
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
    EXPECT_EQ(WaitForSingleObject(written.get(), 200), WAIT_TIMEOUT);
    SetEvent(release.get());
    releaser.join();
    sim.SetCallGate(SimFn_PowerEnumerate, nullptr, nullptr);

    // The held cycle's calls all come before the first write back.
    const std::vector<SimCall> log = sim.Log();
    const std::size_t restore = FirstChange(log, 0);
    ASSERT_LT(restore, log.size());
    EXPECT_NE(releasing, log.front().threadId) << "the held cycle made no further call";
    for (std::size_t i = restore; i < log.size(); ++i)
        EXPECT_EQ(log[i].threadId, releasing) << sim::Describe(log[i]);
    ExpectSchemeA(sim, kAcA, kDcA);
}

TEST_F(PluginTest, NewPluginAfterIdleMakesAFreshManagerThatRereadsTheConfiguration) {
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    outer->ReleaseInner();
    ExpectSchemeA(sim, kAcA, kDcA);

    // The first manager created the key; a new value there must reach the next one.
    UniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor", 0, KEY_SET_VALUE,
                            key.put()),
              ERROR_SUCCESS);
    const DWORD demote = 77;
    ASSERT_EQ(RegSetValueExW(key.get(), L"m_acDemoteThreshold", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&demote), sizeof demote),
              ERROR_SUCCESS);

    const auto again = AggregatingOuter::Create();
    Aggregate(*again);
    ASSERT_NE(g_pPwrManagerTool, nullptr);
    EXPECT_EQ(CountOf(traces.Texts(), kCreateTrace), 2u);
    Values ac = Holding(kSchemeA, true);
    ac[kDemoteThreshold] = demote;
    ExpectSchemeA(sim, ac, Holding(kSchemeA, false));
    again->ReleaseInner();
    ExpectSchemeA(sim, kAcA, kDcA);
}

// The registry keys that the first plug-in's hold opens, in order.
struct OpenedKeys {
    static inline std::vector<std::wstring> paths;

    static LSTATUS WINAPI Open(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) {
        paths.emplace_back(path);
        return RegOpenKeyExW(root, path, options, access, key);
    }
};

// With no list anywhere, the lists cost one open of each subkey, which finds none, before the
// hold reads anything else; the hold then opens what it opens without them.
TEST_F(PluginTest, AbsentProgramListsCostAnOpenOfEachSubkeyFirst) {
    OpenedKeys::paths.clear();
    Seams().regOpenKeyEx = &OpenedKeys::Open;
    const auto outer = AggregatingOuter::Create();
    Aggregate(*outer);
    ResetSeams();
    outer->ReleaseInner();
    const std::wstring configuration = L"Software\\Ambrel\\IDLE_Monitor";
    const std::wstring policy = L"Software\\Policies\\Ambrel\\IDLE_Monitor";
    const std::vector<std::wstring> lists = {
        configuration + L"\\HoldPrograms", policy + L"\\HoldPrograms",
        configuration + L"\\NeverHoldPrograms", policy + L"\\NeverHoldPrograms"};
    ASSERT_GT(OpenedKeys::paths.size(), lists.size());
    EXPECT_EQ(std::vector<std::wstring>(OpenedKeys::paths.begin(),
                                        OpenedKeys::paths.begin() + lists.size()),
              lists);
    for (std::size_t i = lists.size(); i < OpenedKeys::paths.size(); ++i)
        EXPECT_TRUE(OpenedKeys::paths[i] == configuration || OpenedKeys::paths[i] == policy)
            << Utf8(OpenedKeys::paths[i]);
}

// A program that the lists leave out gets plug-ins that answer as any other, count, and hold
// nothing: no power manager, no power-policy call, no configuration key. Its next first plug-in
// decides again.
TEST_F(PluginTest, APluginOfAProgramLeftOutAnswersAsAnyOtherAndHoldsNothing) {
    const std::wstring list = L"Software\\Policies\\Ambrel\\IDLE_Monitor\\NeverHoldPrograms";
    {
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, list.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        const wchar_t program[] = L"MODULE_TESTS.EXE";
        ASSERT_EQ(RegSetValueExW(key.get(), L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(program),
                                 sizeof program),
                  ERROR_SUCCESS);
    }
    const auto first = AggregatingOuter::Create();
    Aggregate(*first);
    const auto second = AggregatingOuter::Create();
    Aggregate(*second);
    EXPECT_EQ(g_cPlugins, 2);
    EXPECT_EQ(g_pPwrManagerTool, nullptr);
    IDistributorNotify* notify = NotifyOf(first->Inner());
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(notify->Run(0), S_OK);
    EXPECT_EQ(notify->Stop(), S_OK);
    notify->Release();
    first->ReleaseInner();
    second->ReleaseInner();
    EXPECT_TRUE(sim.Log().empty());
    EXPECT_EQ(CountOf(traces.Texts(), kCreateTrace), 0u);
    UniqueRegKey configuration;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Ambrel\\IDLE_Monitor", 0, KEY_READ,
                            configuration.put()),
              ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, list.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    const auto again = AggregatingOuter::Create();
    Aggregate(*again);
    EXPECT_NE(g_pPwrManagerTool, nullptr);
    ExpectHeld(sim, kSchemeA);
    again->ReleaseInner();
    ExpectSchemeA(sim, kAcA, kDcA);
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
    EXPECT_EQ(CKsPlugin::CreateInstance(nullptr, &hr), nullptr);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(g_cPlugins, 0);
    EXPECT_EQ(g_pPwrManagerTool, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_OK); // nothing half-built stays alive

    const ComPtr<IClassFactory> factory = Factory();
    const auto outer = AggregatingOuter::Create();
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner()), E_OUTOFMEMORY);
    EXPECT_EQ(outer->Inner(), nullptr);
    EXPECT_EQ(outer->References(), 1);
    EXPECT_TRUE(sim.Log().empty());

    PluginPowerManagerFactory() = &NewPowerManager;
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner()), S_OK);
    EXPECT_EQ(g_cPlugins, 1);
    EXPECT_NE(g_pPwrManagerTool, nullptr);
    ExpectHeld(sim, kSchemeA);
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
        CreateAndReleaseOnManyThreads(8, 25, ThreadApartment::kNone, &CreateThroughClassObject), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    ExpectSchemeA(sim, kAcA, kDcA);
    ExpectScheme(sim, kSchemeB, kAcB, kDcB);
    const std::vector<std::string> texts = traces.Texts();
    EXPECT_LE(1u, CountOf(texts, kCreateTrace));
    EXPECT_EQ(CountOf(texts, kCreateTrace), CountOf(texts, kDeleteTrace));
    EXPECT_EQ(CountOf(texts, kStartTrace), CountOf(texts, kStopTrace));
}

} // namespace
} // namespace ksidle::module_test
