// Which names the simulated library and each of its variants export.
#include "entry_points.h"
#include "module_path.h"
#include "sim_client.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ksidle::sim {
namespace {

const std::vector<std::string>& EntryPoints() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const ksidle::test::EntryPoint& entry : ksidle::test::kEntryPoints)
            all.push_back(entry.name);
        return all;
    }();
    return names;
}

const std::vector<std::string>& OptionalEntryPoints() {
    static const std::vector<std::string> names(ksidle::test::kOptionalEntryPointNames.begin(),
                                                ksidle::test::kOptionalEntryPointNames.end());
    return names;
}

constexpr const char* kPauseEntryPoint = "SimGetCyclePause";
constexpr const char* kDeepIdleEntryPoint = "SimGetDeepIdleShare";

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Loads one build of the library by full path and checks that it is that very file, since a
// module of the same base name already loaded would be handed back instead.
void ExpectExports(const std::wstring& path, const std::set<std::string>& missing) {
    const UniqueModule library(LoadLibraryW(path.c_str()));
    ASSERT_TRUE(library) << "cannot load the library, error " << GetLastError();
    std::wstring loaded;
    ASSERT_EQ(ModuleFilePath(library.get(), loaded), S_OK);
    ASSERT_EQ(CompareStringOrdinal(loaded.c_str(), -1, path.c_str(), -1, TRUE), CSTR_EQUAL)
        << "another module of that name was loaded";
    std::vector<std::string> names = EntryPoints();
    names.insert(names.end(), OptionalEntryPoints().begin(), OptionalEntryPoints().end());
    // The monitor's pause and the model of deep idle are answered by every build but the one
    // made without each.
    names.push_back(kPauseEntryPoint);
    names.push_back(kDeepIdleEntryPoint);
    for (const std::string& name : names) {
        const bool present = GetProcAddress(library.get(), name.c_str()) != nullptr;
        EXPECT_EQ(present, missing.count(name) == 0) << name;
    }
    // The control functions stay in every build.
    EXPECT_NO_THROW(SimClient client(path));
}

TEST(SimExports, FullLibraryHasAllTenTheOptionalOnesAndTheControlFunctions) {
    ExpectExports(SimDllPath(), {});
}

TEST(SimExports, OneBuildLacksOnlyThePauseAsThePlatformsLibraryDoes) {
    ExpectExports(SimVariantPath(Wide(kPauseEntryPoint)), {kPauseEntryPoint});
}

TEST(SimExports, OneBuildHasTheTenAndNoneOfTheOptionalOnes) {
    ExpectExports(SimVariantPath(L"optional"), std::set<std::string>(OptionalEntryPoints().begin(),
                                                                     OptionalEntryPoints().end()));
}

TEST(SimExports, OneBuildLacksOnlyTheModelOfDeepIdleAsThePlatformsLibraryDoes) {
    ExpectExports(SimVariantPath(Wide(kDeepIdleEntryPoint)), {kDeepIdleEntryPoint});
}

class SimVariant : public testing::TestWithParam<std::string> {};

TEST_P(SimVariant, LacksExactlyItsOneEntryPoint) {
    ExpectExports(SimVariantPath(Wide(GetParam())), {GetParam()});
}

std::string ParamName(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, SimVariant, testing::ValuesIn(EntryPoints()), ParamName);
INSTANTIATE_TEST_SUITE_P(EveryOptionalEntryPoint, SimVariant,
                         testing::ValuesIn(OptionalEntryPoints()), ParamName);

// The log names each call by its entry point, numbered in binding order.
TEST(SimExports, LogNamesTheEntryPointsInBindingOrder) {
    ASSERT_EQ(EntryPoints().size(), static_cast<std::size_t>(SimFn_Count));
    for (int function = 0; function < SimFn_Count; ++function)
        EXPECT_EQ(std::string(SimFunctionName(function)),
                  EntryPoints()[static_cast<std::size_t>(function)])
            << function;
    EXPECT_EQ(std::string(SimFunctionName(SimFn_Count)), "?");
    EXPECT_EQ(std::string(SimFunctionName(-1)), "?");
}

TEST(SimClientLoading, FailsLoudlyWhenTheLibraryIsMissing) {
    EXPECT_THROW(SimClient client(SimVariantPath(L"NoSuchEntryPoint")), std::runtime_error);
}

} // namespace
} // namespace ksidle::sim
