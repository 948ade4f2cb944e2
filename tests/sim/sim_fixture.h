#pragma once

#include "entry_points.h"
#include "sim_client.h"
#include "test_schemes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace ksidle::sim::test {

using namespace ksidle::test; // the shared schemes by their short names

constexpr GUID kSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
constexpr GUID kIdleDisable = {
    0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}};
constexpr GUID kDemoteThreshold = {
    0x4B92D758, 0x5A24, 0x4851, {0xA4, 0x70, 0x81, 0x5D, 0x78, 0xAE, 0xE1, 0x19}};
constexpr GUID kIdleStateMaximum = {
    0x9943E905, 0x9A30, 0x4EC1, {0x9B, 0x99, 0x44, 0xDD, 0x3B, 0x76, 0xF7, 0xA2}};
constexpr GUID kUnknownScheme = {0x99999999, 0, 0, {0, 0, 0, 0, 0, 0, 0, 9}};

constexpr DWORD kDemoteIndex = 1;
constexpr DWORD kDisableIndex = 3;
constexpr DWORD kStateMaximumIndex = 5;

// The library's ten entry points, resolved from the loaded module by the tests' own names.
inline PowerPolicyApi BindApi(HMODULE module) {
    PowerPolicyApi api;
    for (const ksidle::test::EntryPoint& entry : ksidle::test::kEntryPoints)
        if (!entry.bind(api, module, entry.name))
            throw std::runtime_error(std::string("missing ") + entry.name);
    return api;
}

// Two schemes, A (active, "Balanced") and B ("High performance"), and an empty log.
class SimTest : public testing::Test {
protected:
    SimTest() : api(BindApi(client.module())) {}

    void SetUp() override { LoadTestSchemes(client, 2); }
    void TearDown() override { client.Reset(); }

    SimClient client;
    PowerPolicyApi api;
};

} // namespace ksidle::sim::test
