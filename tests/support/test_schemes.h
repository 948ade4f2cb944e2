#pragma once

// The power schemes that the tests put on the simulated library: the platform's three standard
// ones under their identifiers and names, and a fourth for a test that adds a scheme later.
#include "sim_client.h"
#include "sim_settings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace ksidle::test {

using sim::Values;

constexpr GUID kSchemeA = // Balanced
    {0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
constexpr GUID kSchemeB = // High performance
    {0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
constexpr GUID kSchemeC = // Power saver
    {0xA1841308, 0x3541, 0x4FAB, {0xBC, 0x81, 0xF7, 0x15, 0x56, 0xF2, 0x0B, 0x4A}};
constexpr GUID kSchemeD = // none of the platform's
    {0x0D3B4A5C, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// In the order of the settings table (idle time check, demote, promote, idle disable, threshold
// scaling, idle state maximum), a value for each. Every value differs from the configured ones
// (the opt-in idle state maximum's from its configured default and from the record default
// too), so each write of the manager shows, and so does a default that stands in for a value
// the hold leaves alone.
constexpr Values kAcA = sim::AllValues({30000, 40, 30, 0, 1, 3});
constexpr Values kDcA = sim::AllValues({60000, 45, 35, 0, 2, 4});
constexpr Values kAcB = sim::AllValues({10000, 20, 15, 0, 3, 5});
constexpr Values kDcB = sim::AllValues({20000, 25, 16, 0, 4, 6});
constexpr Values kAcC = sim::AllValues({11000, 21, 17, 0, 5, 7});
constexpr Values kDcC = sim::AllValues({21000, 26, 18, 0, 6, 8});
constexpr Values kAcD = sim::AllValues({12000, 22, 19, 0, 7, 9});
constexpr Values kDcD = sim::AllValues({22000, 27, 20, 0, 8, 10});

struct TestScheme {
    const GUID* guid;
    const wchar_t* name;
    const Values* ac;
    const Values* dc;
};

constexpr TestScheme kStandardSchemes[] = {
    {&kSchemeA, L"Balanced", &kAcA, &kDcA},
    {&kSchemeB, L"High performance", &kAcB, &kDcB},
    {&kSchemeC, L"Power saver", &kAcC, &kDcC},
};

// The values a test scheme starts with; throws std::logic_error for a scheme that is none of them.
inline const Values& OwnValues(const GUID& scheme, bool ac) {
    for (const TestScheme& s : kStandardSchemes)
        if (IsEqualGUID(*s.guid, scheme))
            return ac ? *s.ac : *s.dc;
    if (IsEqualGUID(kSchemeD, scheme))
        return ac ? kAcD : kDcD;
    throw std::logic_error("not one of the test schemes");
}

// Empties the simulated library and puts the first `count` standard schemes on it, A active.
inline void LoadTestSchemes(const sim::SimClient& sim,
                            std::size_t count = std::size(kStandardSchemes)) {
    sim.Reset();
    for (std::size_t i = 0; i < count && i < std::size(kStandardSchemes); ++i) {
        const TestScheme& scheme = kStandardSchemes[i];
        ASSERT_TRUE(sim.AddScheme(*scheme.guid, scheme.name, *scheme.ac, *scheme.dc))
            << sim::GuidText(*scheme.guid);
    }
    ASSERT_TRUE(sim.SetActive(kSchemeA));
}

} // namespace ksidle::test
