#pragma once

#include "proc_address.h"
#include "sim_client.h"

#include <windows.h>
#include <powrprof.h>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace ksidle::sim::test {

constexpr GUID kSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
constexpr GUID kIdleDisable = {
    0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}};
constexpr GUID kDemoteThreshold = {
    0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}};
constexpr GUID kSchemeA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 1, 2, 3, 4, 5, 6}};
constexpr GUID kSchemeB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 6, 5, 4, 3, 2, 1}};
constexpr GUID kUnknownScheme = {0x99999999, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

// Field order of the values: time check, demote, promote, disable, scaling.
constexpr Values kAcA = {50000, 40, 30, 0, 1};
constexpr Values kDcA = {60000, 45, 35, 0, 2};
constexpr Values kAcB = {10000, 20, 10, 1, 0};
constexpr Values kDcB = {20000, 25, 15, 1, 0};
constexpr DWORD kDemoteIndex = 1;
constexpr DWORD kDisableIndex = 3;

// The library's ten entry points, resolved from the loaded module.
struct Api {
    decltype(&::PowerSetActiveScheme) SetActiveScheme;
    decltype(&::PowerGetActiveScheme) GetActiveScheme;
    decltype(&::PowerEnumerate) Enumerate;
    decltype(&::PowerReadACValueIndex) ReadACValueIndex;
    decltype(&::PowerReadDCValueIndex) ReadDCValueIndex;
    decltype(&::PowerReadACValue) ReadACValue;
    decltype(&::PowerReadDCValue) ReadDCValue;
    decltype(&::PowerReadFriendlyName) ReadFriendlyName;
    decltype(&::PowerWriteACValueIndex) WriteACValueIndex;
    decltype(&::PowerWriteDCValueIndex) WriteDCValueIndex;
};

template <typename Fn> Fn Bind(HMODULE module, const char* name) {
    auto fn = ProcAddress<Fn>(module, name);
    if (fn == nullptr)
        throw std::runtime_error(std::string("missing ") + name);
    return fn;
}

inline Api BindApi(HMODULE m) {
    return Api{
        Bind<decltype(&::PowerSetActiveScheme)>(m, "PowerSetActiveScheme"),
        Bind<decltype(&::PowerGetActiveScheme)>(m, "PowerGetActiveScheme"),
        Bind<decltype(&::PowerEnumerate)>(m, "PowerEnumerate"),
        Bind<decltype(&::PowerReadACValueIndex)>(m, "PowerReadACValueIndex"),
        Bind<decltype(&::PowerReadDCValueIndex)>(m, "PowerReadDCValueIndex"),
        Bind<decltype(&::PowerReadACValue)>(m, "PowerReadACValue"),
        Bind<decltype(&::PowerReadDCValue)>(m, "PowerReadDCValue"),
        Bind<decltype(&::PowerReadFriendlyName)>(m, "PowerReadFriendlyName"),
        Bind<decltype(&::PowerWriteACValueIndex)>(m, "PowerWriteACValueIndex"),
        Bind<decltype(&::PowerWriteDCValueIndex)>(m, "PowerWriteDCValueIndex"),
    };
}

// Two schemes, A (active, "Balanced") and B ("Power saver"), and an empty log.
class SimTest : public testing::Test {
protected:
    SimTest() : api(BindApi(client.module())) {}

    void SetUp() override {
        client.Reset();
        ASSERT_TRUE(client.AddScheme(kSchemeA, L"Balanced", kAcA, kDcA));
        ASSERT_TRUE(client.AddScheme(kSchemeB, L"Power saver", kAcB, kDcB));
        ASSERT_TRUE(client.SetActive(kSchemeA));
    }
    void TearDown() override { client.Reset(); }

    SimClient client;
    Api api;
};

} // namespace ksidle::sim::test
