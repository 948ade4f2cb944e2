// The class object, the factory's checks and what keeps the module loaded.
#include "plugin_fixture.h"

#include "class_factory.h"

#include <ocidl.h>

#include <new>
#include <stdexcept>

namespace ksidle::module_test {
namespace {

constexpr CLSID kOtherClsid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

struct ClassObjectCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
};

const ClassObjectCase kClassObjectCases[] = {
    {"factory", &CLSID_KsIdlePlugin, &IID_IClassFactory, S_OK},
    {"unknown", &CLSID_KsIdlePlugin, &IID_IUnknown, S_OK},
    {"otherInterface", &CLSID_KsIdlePlugin, &IID_IDistributorNotify, E_NOINTERFACE},
    {"otherClass", &kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    // The interface is checked before the class.
    {"otherClassAndInterface", &kOtherClsid, &IID_IPersist, E_NOINTERFACE},
};

class ClassObject : public PluginTest, public testing::WithParamInterface<ClassObjectCase> {};

TEST_P(ClassObject, AnswersAndLeavesNullOnFailure) {
    const ClassObjectCase& c = GetParam();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &out), c.expected);
    if (c.expected == S_OK) {
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // a held factory keeps the module
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(out, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassObject, testing::ValuesIn(kClassObjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, ClassObjectWithoutOutPointerIsRefused) {
    EXPECT_EQ(DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(PluginTest, FactoryAnswersItsOwnInterfacesOnly) {
    IClassFactory* const factory = Factory().detach(); // its references are counted here
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
        IUnknown* same = nullptr;
        EXPECT_EQ(factory->QueryInterface(*iid, reinterpret_cast<void**>(&same)), S_OK);
        EXPECT_EQ(same, static_cast<IUnknown*>(factory));
        same->Release();
    }
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(IID_IDistributorNotify, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(PluginTest, FactoryRefusesBadRequestsBeforeCreatingAnything) {
    const ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    const auto outer = AggregatingOuter::Create();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(1);
    // An aggregated object gives its outer object nothing but its inner IUnknown.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IDistributorNotify, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outer->References(), 1);
    EXPECT_EQ(CountOf(traces.Texts(), kCreateTrace), 0u);
    EXPECT_TRUE(sim.Log().empty());
}

// The failed request destroys the new plug-in at once: the manager starts and stops once and
// the scheme ends with its own values.
TEST_F(PluginTest, FailedInterfaceRequestStartsAndStopsTheManagerOnce) {
    const ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    const std::vector<std::string> texts = traces.Texts();
    EXPECT_EQ(CountOf(texts, kCreateTrace), 1u);
    EXPECT_EQ(CountOf(texts, kStartTrace), 1u);
    EXPECT_EQ(CountOf(texts, kStopTrace), 1u);
    EXPECT_EQ(CountOf(texts, kDeleteTrace), 1u);
    ExpectSchemeA(sim, kAcA, kDcA);
}

// A class of the test's own behind a factory, so that the factory meets create functions that
// misbehave in ways the plug-in's does not.
class TrackedObject final : public CUnknown {
public:
    explicit TrackedObject(IUnknown* outer) : CUnknown(L"Tracked object", outer) { ++alive; }
    ~TrackedObject() override { --alive; }
    TrackedObject(const TrackedObject&) = delete;
    TrackedObject& operator=(const TrackedObject&) = delete;

    static inline int alive = 0;
};

constexpr HRESULT kOwnFailure = E_ACCESSDENIED;

CUnknown* CALLBACK Succeeds(IUnknown* outer, HRESULT* hr) {
    *hr = S_OK;
    return new TrackedObject(outer);
}
CUnknown* CALLBACK ObjectWithFailure(IUnknown* outer, HRESULT* hr) {
    *hr = kOwnFailure;
    return new TrackedObject(outer);
}
CUnknown* CALLBACK NoObjectWithFailure(IUnknown*, HRESULT* hr) {
    *hr = kOwnFailure;
    return nullptr;
}
CUnknown* CALLBACK NoObjectWithSuccess(IUnknown*, HRESULT*) {
    return nullptr;
}
CUnknown* CALLBACK ThrowsBadAlloc(IUnknown*, HRESULT*) {
    throw std::bad_alloc();
}
CUnknown* CALLBACK ThrowsOther(IUnknown*, HRESULT*) {
    throw std::runtime_error("create function failed");
}

struct CreateCase {
    const char* name;
    LPFNNewCOMObject create;
    HRESULT expected;
};

const CreateCase kCreateCases[] = {
    {"succeeds", &Succeeds, S_OK},
    // The object is deleted and the create function's own code comes back.
    {"objectWithFailure", &ObjectWithFailure, kOwnFailure},
    {"noObjectWithFailure", &NoObjectWithFailure, kOwnFailure},
    {"noObjectWithSuccess", &NoObjectWithSuccess, E_OUTOFMEMORY},
    {"throwsBadAlloc", &ThrowsBadAlloc, E_OUTOFMEMORY},
    {"throwsOther", &ThrowsOther, E_UNEXPECTED},
};

class FactoryCreate : public testing::TestWithParam<CreateCase> {};

TEST_P(FactoryCreate, ReportsTheCreateFunctionsOutcomeAndLeavesNothingBehind) {
    const CreateCase& c = GetParam();
    constexpr CLSID kTrackedClsid = {0x7A3C0001, 0x0002, 0x0003, {4, 5, 6, 7, 8, 9, 10, 11}};
    const CFactoryTemplate entry = {L"Tracked object", &kTrackedClsid, c.create, nullptr, nullptr};
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    auto* const factory = new CClassFactory(&entry);
    factory->AddRef();
    for (const bool aggregated : {false, true}) {
        SCOPED_TRACE(aggregated ? "aggregated" : "plain");
        const auto outer = AggregatingOuter::Create();
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(factory->CreateInstance(aggregated ? outer.get() : nullptr, IID_IUnknown,
                                          reinterpret_cast<void**>(&object)),
                  c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(TrackedObject::alive, 1);
            object->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
        EXPECT_EQ(TrackedObject::alive, 0);
        EXPECT_EQ(outer->References(), 1);
    }
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, FactoryCreate, testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, ModuleStaysWhileFactoriesPluginsOrLocksRemain) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // locked, with no object alive

    factory = Factory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    ComPtr<IUnknown> plugin;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, plugin.put_void()), S_OK);
    factory.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // the plug-in
    plugin.reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

} // namespace
} // namespace ksidle::module_test
