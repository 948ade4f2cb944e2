// Runs from a folder of its own that holds a copy of the simulated PowrProf.dll beside the
// program and another in the current folder it sets: the manager must load neither.
#include "probe.h"
#include "module_path.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Whether `module` was loaded from `path`.
bool LoadedFrom(HMODULE module, const std::wstring& path) {
    std::wstring loaded;
    return SUCCEEDED(ksidle::ModuleFilePath(module, loaded)) &&
           lstrcmpiW(loaded.c_str(), path.c_str()) == 0;
}

class PlantedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GetFileAttributesW(m_besideProgram.c_str()), INVALID_FILE_ATTRIBUTES);
        ASSERT_NE(GetFileAttributesW(m_inCurrentFolder.c_str()), INVALID_FILE_ATTRIBUTES);
        ASSERT_TRUE(SetCurrentDirectoryW(m_currentFolder.c_str()));
    }

    const std::wstring m_folder = ksidle::ProgramFolder();
    const std::wstring m_currentFolder = m_folder + L"\\cwd";
    const std::wstring m_besideProgram = m_folder + L"\\PowrProf.dll";
    const std::wstring m_inCurrentFolder = m_currentFolder + L"\\PowrProf.dll";
    const ksidle::test::RegistryOverride m_hklm;
};

TEST_F(PlantedLibrary, IsNotLoadedByTheManager) {
    PwrManagerTool manager;
    EXPECT_EQ(GetModuleHandleW(m_besideProgram.c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(m_inCurrentFolder.c_str()), nullptr);
    // Wherever the bound library came from (here Wine's own, which then unbinds), it is not a
    // planted one.
    if (const HMODULE bound = PwrManagerToolProbe::Library(manager)) {
        EXPECT_FALSE(LoadedFrom(bound, m_besideProgram));
        EXPECT_FALSE(LoadedFrom(bound, m_inCurrentFolder));
    }
}

// Control: the ordinary search would have taken the copy beside the program.
TEST_F(PlantedLibrary, WouldBeFoundByTheOrdinarySearch) {
    const ksidle::UniqueModule found(LoadLibraryW(L"PowrProf.dll"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(LoadedFrom(found.get(), m_besideProgram));
    EXPECT_NE(GetProcAddress(found.get(), "SimReset"), nullptr);
}

} // namespace
