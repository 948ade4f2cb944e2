// The owner of OS resources: what it gives back, when, and only once.
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <vector>

namespace ksidle {
namespace {

// Stand-in handles: small numbers whose closes are recorded in order.
std::vector<int> g_closed;

void CloseRecorded(int* handle) {
    g_closed.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
}

using Owner = UniqueResource<int*, &CloseRecorded>;
using OwnerInvalidAtMinusOne = UniqueResource<int*, &CloseRecorded, -1>;

int* Handle(std::intptr_t value) {
    return reinterpret_cast<int*>(value);
}

class ResourceOwner : public testing::Test {
protected:
    void SetUp() override { g_closed.clear(); }
};

TEST_F(ResourceOwner, GivesBackWhatItHoldsOnceWhenItGoes) {
    {
        const Owner empty;
        EXPECT_FALSE(empty);
        const Owner held(Handle(7));
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), Handle(7));
    }
    EXPECT_EQ(g_closed, std::vector<int>{7});
}

TEST_F(ResourceOwner, ResetAndPutGiveBackTheOldHandleFirst) {
    Owner owner(Handle(1));
    owner.reset(Handle(2));
    EXPECT_EQ(g_closed, std::vector<int>{1});
    int** out = owner.put();
    EXPECT_EQ(g_closed, (std::vector<int>{1, 2}));
    EXPECT_EQ(*out, nullptr);
    *out = Handle(3); // as a function with an out-parameter hands one out
    EXPECT_EQ(owner.get(), Handle(3));
    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_EQ(g_closed, (std::vector<int>{1, 2, 3}));
}

TEST_F(ResourceOwner, ReleaseHandsTheHandleOverWithoutClosingIt) {
    Owner owner(Handle(4));
    EXPECT_EQ(owner.release(), Handle(4));
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_TRUE(g_closed.empty());
}

TEST_F(ResourceOwner, MovesHandTheHandleOnAndCloseWhatTheTargetHeld) {
    Owner first(Handle(5));
    Owner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), Handle(5));
    Owner third(Handle(6));
    third = std::move(second);
    EXPECT_EQ(g_closed, std::vector<int>{6});
    EXPECT_EQ(third.get(), Handle(5));
    Owner& same = third;
    third = std::move(same);
    EXPECT_EQ(third.get(), Handle(5));
    EXPECT_EQ(g_closed, std::vector<int>{6});
}

TEST_F(ResourceOwner, TheInvalidValueIsNeverClosed) {
    {
        OwnerInvalidAtMinusOne none(Handle(-1));
        EXPECT_FALSE(none);
        OwnerInvalidAtMinusOne zero(Handle(0)); // an ordinary value for this kind
        EXPECT_TRUE(zero);
        EXPECT_EQ(*none.put(), Handle(-1));
    }
    EXPECT_EQ(g_closed, std::vector<int>{0});
}

// The platform's own: a kernel handle is closed, and a file that cannot be opened is no handle.
TEST(ResourceOwnerAliases, CloseRealHandles) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    const HANDLE raw = event.get();
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(raw, &flags));
    event.reset();
    EXPECT_FALSE(GetHandleInformation(raw, &flags));

    const UniqueFileHandle missing(CreateFileW(L"Z:\\no-such-folder-here\\no-such-file",
                                               GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                               nullptr));
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(missing);
}

} // namespace
} // namespace ksidle
