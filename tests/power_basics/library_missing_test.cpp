/*
 * Proves that a manager constructed while PowrProf.dll cannot load holds no library handle and no
 * entry points, and that its operations then change nothing.
 */
#include "entry_points.h"
#include "probe.h"
#include "test_support.h"

#include <gtest/gtest.h>

// Runs only in the CTest entry that makes PowrProf.dll impossible to load.
namespace {

constexpr GUID kScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};

TEST(LibraryMissing, ManagerStaysUnboundAndEveryOperationIsInert) {
    ASSERT_EQ(LoadLibraryW(L"PowrProf.dll"), nullptr) << "run with WINEDLLOVERRIDES=powrprof=";
    const ksidle::test::RegistryOverride hklm;
    ksidle::test::TraceRecorder traces;
    PwrManagerTool manager;
    EXPECT_EQ(PwrManagerToolProbe::Library(manager), nullptr);
    for (const void* entry : ksidle::test::EntryPoints(PwrManagerToolProbe::Api(manager)))
        EXPECT_EQ(entry, nullptr);
    // A retry must fail too and leave the handle null, or the inert check below would run on a
    // half-bound manager.
    EXPECT_FALSE(PwrManagerToolProbe::Bind(manager));
    EXPECT_EQ(PwrManagerToolProbe::Library(manager), nullptr);

    ExpectInertWhileUnbound(manager, traces, kScheme);
}

} // namespace
