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
        EXPECT_EQ(2, object.refs);
        ComPtr<IUnknown> second = first;
        EXPECT_EQ(3, object.refs);
        const ComPtr<IUnknown> third = std::move(second);
        EXPECT_EQ(3, object.refs);
        EXPECT_FALSE(second);
        EXPECT_EQ(&object, third.get());
    }
    EXPECT_EQ(1, object.refs);
}

TEST(ComPtr, AttachAndDetachMoveTheCallersReference) {
    CountedObject object;
    ComPtr<IUnknown> held;
    object.AddRef(); // the reference a call handed out
    held.attach(&object);
    EXPECT_EQ(2, object.refs);
    IUnknown* const raw = held.detach();
    EXPECT_FALSE(held);
    EXPECT_EQ(2, object.refs);
    raw->Release();
}

TEST(ComPtr, PutReleasesWhatWasHeldBeforeTheCallFillsIt) {
    CountedObject first;
    CountedObject second;
    ComPtr<IUnknown> held(&first);
    EXPECT_EQ(S_OK, second.QueryInterface(IID_IUnknown, held.put_void()));
    EXPECT_EQ(1, first.refs);
    EXPECT_EQ(2, second.refs);
    held.reset();
    EXPECT_EQ(1, second.refs);
}

TEST(ComPtr, QueryGivesTheAnswerAndItsReference) {
    CountedObject object;
    const ComPtr<IUnknown> held(&object);
    ComPtr<IUnknown> same;
    EXPECT_EQ(S_OK, held.query(IID_IUnknown, same));
    EXPECT_EQ(&object, same.get());
    EXPECT_EQ(3, object.refs);
    EXPECT_EQ(E_NOINTERFACE, held.query(kOtherIid, same));
    EXPECT_FALSE(same);
    EXPECT_EQ(2, object.refs);
}

} // namespace
} // namespace ksidle
