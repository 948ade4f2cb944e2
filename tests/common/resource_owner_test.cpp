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
        EXPECT_EQ(Handle(7), held.get());
    }
    EXPECT_EQ(std::vector<int>{7}, g_closed);
}

TEST_F(ResourceOwner, ResetAndPutGiveBackTheOldHandleFirst) {
    Owner owner(Handle(1));
    owner.reset(Handle(2));
    EXPECT_EQ(std::vector<int>{1}, g_closed);
    int** out = owner.put();
    EXPECT_EQ((std::vector<int>{1, 2}), g_closed);
    EXPECT_EQ(nullptr, *out);
    *out = Handle(3); // as a function with an out-parameter hands one out
    EXPECT_EQ(Handle(3), owner.get());
    owner.reset();
    EXPECT_FALSE(owner);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), g_closed);
}

TEST_F(ResourceOwner, ReleaseHandsTheHandleOverWithoutClosingIt) {
    Owner owner(Handle(4));
    EXPECT_EQ(Handle(4), owner.release());
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_TRUE(g_closed.empty());
}

TEST_F(ResourceOwner, MovesHandTheHandleOnAndCloseWhatTheTargetHeld) {
    Owner first(Handle(5));
    Owner second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(Handle(5), second.get());
    Owner third(Handle(6));
    third = std::move(second);
    EXPECT_EQ(std::vector<int>{6}, g_closed);
    EXPECT_EQ(Handle(5), third.get());
    Owner& same = third;
    third = std::move(same);
    EXPECT_EQ(Handle(5), third.get());
    EXPECT_EQ(std::vector<int>{6}, g_closed);
}

TEST_F(ResourceOwner, TheInvalidValueIsNeverClosed) {
    {
        OwnerInvalidAtMinusOne none(Handle(-1));
        EXPECT_FALSE(none);
        OwnerInvalidAtMinusOne zero(Handle(0)); // an ordinary value for this kind
        EXPECT_TRUE(zero);
        EXPECT_EQ(Handle(-1), *none.put());
    }
    EXPECT_EQ(std::vector<int>{0}, g_closed);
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
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing.get());
    EXPECT_FALSE(missing);
}

} // namespace
} // namespace ksidle
