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
    EXPECT_EQ(GetParam().expected, CallWithoutExceptions(GetParam().body));
}

INSTANTIATE_TEST_SUITE_P(Cases, Barrier, testing::ValuesIn(kBarrierCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BarrierResults, AreTheCallersOwn) {
    EXPECT_EQ(7u, CallWithoutExceptions<DWORD>(1, 2, [] { return DWORD{7}; }));
    EXPECT_EQ(1u, CallWithoutExceptions<DWORD>(1, 2, []() -> DWORD { throw std::bad_alloc(); }));
    EXPECT_EQ(2u, CallWithoutExceptions<DWORD>(1, 2, []() -> DWORD { throw 1; }));
}

TEST(BarrierResults, BodyWithoutAResultStopsWhereItThrew) {
    int steps = 0;
    CallWithoutExceptions([&] {
        ++steps;
        throw std::runtime_error("failed");
    });
    EXPECT_EQ(1, steps);
}

} // namespace
} // namespace ksidle
