// The COM pointer: which references it takes and gives back.
#include "com_ptr.h"

#include <gtest/gtest.h>

namespace ksidle {
namespace {

constexpr IID kOtherIid = {0x5A1D0001, 0x0002, 0x0003, {4, 5, 6, 7, 8, 9, 10, 11}};

// Counts its references; answers IUnknown and nothing else. The test owns it.
class CountedObject final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualIID(iid, IID_IUnknown)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

    LONG refs = 1; // the test's own
};

TEST(ComPtr, CopiesTakeReferencesAndMovesHandThemOn) {
    CountedObject object;
    {
        const ComPtr<IUnknown> first(&object);
        EXPECT_EQ(object.refs, 2);
        ComPtr<IUnknown> second = first;
        EXPECT_EQ(object.refs, 3);
        const ComPtr<IUnknown> third = std::move(second);
        EXPECT_EQ(object.refs, 3);
        EXPECT_FALSE(second);
        EXPECT_EQ(third.get(), &object);
    }
    EXPECT_EQ(object.refs, 1);
}

TEST(ComPtr, AttachAndDetachMoveTheCallersReference) {
    CountedObject object;
    ComPtr<IUnknown> held;
    object.AddRef(); // the reference a call handed out
    held.attach(&object);
    EXPECT_EQ(object.refs, 2);
    IUnknown* const raw = held.detach();
    EXPECT_FALSE(held);
    EXPECT_EQ(object.refs, 2);
    raw->Release();
}

TEST(ComPtr, PutReleasesWhatWasHeldBeforeTheCallFillsIt) {
    CountedObject first;
    CountedObject second;
    ComPtr<IUnknown> held(&first);
    EXPECT_EQ(second.QueryInterface(IID_IUnknown, held.put_void()), S_OK);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);
    held.reset();
    EXPECT_EQ(second.refs, 1);
}

TEST(ComPtr, QueryGivesTheAnswerAndItsReference) {
    CountedObject object;
    const ComPtr<IUnknown> held(&object);
    ComPtr<IUnknown> same;
    EXPECT_EQ(held.query(IID_IUnknown, same), S_OK);
    EXPECT_EQ(same.get(), &object);
    EXPECT_EQ(object.refs, 3);
    EXPECT_EQ(held.query(kOtherIid, same), E_NOINTERFACE);
    EXPECT_FALSE(same);
    EXPECT_EQ(object.refs, 2);
}

} // namespace
} // namespace ksidle
