// Module paths: read whole or not at all.
#include "module_path.h"

#include <gtest/gtest.h>

namespace ksidle {
namespace {

TEST(ModuleFilePath, PathThatDoesNotFitFails) {
    std::wstring full;
    ASSERT_EQ(ModuleFilePath(nullptr, full), S_OK);
    const auto length = static_cast<DWORD>(full.size());
    std::wstring path;
    EXPECT_EQ(ModuleFilePath(nullptr, path, length + 1), S_OK);
    EXPECT_EQ(path, full);
    for (DWORD capacity : {length, DWORD{5}}) {
        EXPECT_EQ(ModuleFilePath(nullptr, path, capacity),
                  HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
            << capacity;
    }
}

TEST(ProgramFolder, IsThePathUpToTheProgramsFileName) {
    std::wstring program;
    ASSERT_EQ(ModuleFilePath(nullptr, program), S_OK);
    const std::wstring folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(ProgramFolderFile(L"common_tests.exe"), program);
    EXPECT_EQ(ProgramFolderFile(L"other.dll"), folder + L"\\other.dll");
}

} // namespace
} // namespace ksidle
