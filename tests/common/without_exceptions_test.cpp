// The barrier against exceptions: what a body that throws gives back.
#include "without_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace ksidle {
namespace {

struct BarrierCase {
    const char* name;
    std::function<HRESULT()> body;
    HRESULT expected;
};

const BarrierCase kBarrierCases[] = {
    {"returns", [] { return S_FALSE; }, S_FALSE},
    {"throwsBadAlloc", []() -> HRESULT { throw std::bad_alloc(); }, E_OUTOFMEMORY},
    {"throwsOther", []() -> HRESULT { throw std::runtime_error("failed"); }, E_UNEXPECTED},
    {"throwsANonException", []() -> HRESULT { throw 1; }, E_UNEXPECTED},
};

class Barrier : public testing::TestWithParam<BarrierCase> {};

TEST_P(Barrier, ComFormReportsTheBodysResultOrItsException) {
    EXPECT_EQ(CallWithoutExceptions(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Barrier, testing::ValuesIn(kBarrierCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BarrierResults, AreTheCallersOwn) {
    EXPECT_EQ(CallWithoutExceptions<DWORD>(1, 2, [] { return DWORD{7}; }), 7u);
    EXPECT_EQ(CallWithoutExceptions<DWORD>(1, 2, []() -> DWORD { throw std::bad_alloc(); }), 1u);
    EXPECT_EQ(CallWithoutExceptions<DWORD>(1, 2, []() -> DWORD { throw 1; }), 2u);
}

TEST(BarrierResults, BodyWithoutAResultStopsWhereItThrew) {
    int steps = 0;
    CallWithoutExceptions([&] {
        ++steps;
        throw std::runtime_error("failed");
    });
    EXPECT_EQ(steps, 1);
}

} // namespace
} // namespace ksidle
