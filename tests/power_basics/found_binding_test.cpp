// The binding that keeps what it finds, for the programs that read a library the module could
// not hold with: each missing one of the ten leaves only itself unbound.
#include "entry_points.h"
#include "power_policy_binding.h"
#include "sim_client.h"
#include "test_support.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FoundEntryPoints, AllTenFoundAreAllBound) {
    const ksidle::test::RegistryOverride hklm;
    const ksidle::UniqueModule library(LoadLibraryW(ksidle::sim::SimDllPath().c_str()));
    ASSERT_TRUE(library);
    PowerPolicyApi api;
    EXPECT_TRUE(ksidle::BindFoundPowerPolicyApi(library.get(), api));
    const auto entries = ksidle::test::EntryPoints(api);
    const auto names = ksidle::test::EntryPointNames();
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i],
                  reinterpret_cast<const void*>(GetProcAddress(library.get(), names[i])))
            << names[i];
}

TEST(FoundEntryPoints, OneMissingLeavesOnlyItselfUnbound) {
    const ksidle::test::RegistryOverride hklm;
    const auto names = ksidle::test::EntryPointNames();
    for (std::size_t missing = 0; missing < names.size(); ++missing) {
        const std::string name = names[missing];
        const ksidle::UniqueModule variant(LoadLibraryW(
            ksidle::sim::SimVariantPath(std::wstring(name.begin(), name.end())).c_str()));
        ASSERT_TRUE(variant) << name;
        PowerPolicyApi api;
        EXPECT_FALSE(ksidle::BindFoundPowerPolicyApi(variant.get(), api)) << name;
        const auto entries = ksidle::test::EntryPoints(api);
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i] == nullptr, i == missing) << name << ": " << names[i];
    }
}

} // namespace
