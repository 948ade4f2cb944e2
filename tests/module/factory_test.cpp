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
    EXPECT_EQ(c.expected, DllGetClassObject(*c.clsid, *c.iid, &out));
    if (c.expected == S_OK) {
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(S_FALSE, DllCanUnloadNow()); // a held factory keeps the module
        static_cast<IUnknown*>(out)->Release();
    } else {
        EXPECT_EQ(nullptr, out);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassObject, testing::ValuesIn(kClassObjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, ClassObjectWithoutOutPointerIsRefused) {
    EXPECT_EQ(E_POINTER, DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, nullptr));
}

TEST_F(PluginTest, FactoryAnswersItsOwnInterfacesOnly) {
    IClassFactory* const factory = Factory().detach(); // its references are counted here
    ASSERT_NE(nullptr, factory);
    EXPECT_EQ(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));
    for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
        IUnknown* same = nullptr;
        EXPECT_EQ(S_OK, factory->QueryInterface(*iid, reinterpret_cast<void**>(&same)));
        EXPECT_EQ(static_cast<IUnknown*>(factory), same);
        same->Release();
    }
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IDistributorNotify, &other));
    EXPECT_EQ(nullptr, other);
    EXPECT_EQ(0u, factory->Release());
}

TEST_F(PluginTest, FactoryRefusesBadRequestsBeforeCreatingAnything) {
    const ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    const auto outer = AggregatingOuter::Create();
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    void* out = reinterpret_cast<void*>(1);
    // An aggregated object gives its outer object nothing but its inner IUnknown.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(outer.get(), IID_IDistributorNotify, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, outer->References());
    EXPECT_EQ(0u, CountOf(traces.Texts(), kCreateTrace));
    EXPECT_TRUE(sim.Log().empty());
}

// The failed request destroys the new plug-in at once: the manager starts and stops once and
// the scheme ends with its own values.
TEST_F(PluginTest, FailedInterfaceRequestStartsAndStopsTheManagerOnce) {
    const ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IPersist, &out));
    EXPECT_EQ(nullptr, out);
    const std::vector<std::string> texts = traces.Texts();
    EXPECT_EQ(1u, CountOf(texts, kCreateTrace));
    EXPECT_EQ(1u, CountOf(texts, kStartTrace));
    EXPECT_EQ(1u, CountOf(texts, kStopTrace));
    EXPECT_EQ(1u, CountOf(texts, kDeleteTrace));
    ExpectSchemeA(sim, kOwnAcA, kOwnDcA);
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
        EXPECT_EQ(c.expected,
                  factory->CreateInstance(aggregated ? outer.get() : nullptr, IID_IUnknown,
                                          reinterpret_cast<void**>(&object)));
        if (c.expected == S_OK) {
            ASSERT_NE(nullptr, object);
            EXPECT_EQ(1, TrackedObject::alive);
            object->Release();
        } else {
            EXPECT_EQ(nullptr, object);
        }
        EXPECT_EQ(0, TrackedObject::alive);
        EXPECT_EQ(1, outer->References());
    }
    EXPECT_EQ(0u, factory->Release());
    EXPECT_EQ(objectsBefore, CBaseObject::ObjectsActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, FactoryCreate, testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginTest, ModuleStaysWhileFactoriesPluginsOrLocksRemain) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory.reset();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()); // locked, with no object alive

    factory = Factory();
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    ComPtr<IUnknown> plugin;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, plugin.put_void()));
    factory.reset();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()); // the plug-in
    plugin.reset();
    EXPECT_EQ(S_OK, DllCanUnloadNow());
}

} // namespace
} // namespace ksidle::module_test
