// Module paths: read whole or not at all.
#include "module_path.h"

#include <gtest/gtest.h>

namespace ksidle {
namespace {

TEST(ModuleFilePath, PathThatDoesNotFitFails) {
    std::wstring full;
    ASSERT_EQ(S_OK, ModuleFilePath(nullptr, full));
    const auto length = static_cast<DWORD>(full.size());
    std::wstring path;
    EXPECT_EQ(S_OK, ModuleFilePath(nullptr, path, length + 1));
    EXPECT_EQ(full, path);
    for (DWORD capacity : {length, DWORD{5}}) {
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
                  ModuleFilePath(nullptr, path, capacity))
            << capacity;
    }
}

TEST(ProgramFolder, IsThePathUpToTheProgramsFileName) {
    std::wstring program;
    ASSERT_EQ(S_OK, ModuleFilePath(nullptr, program));
    const std::wstring folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(program, ProgramFolderFile(L"common_tests.exe"));
    EXPECT_EQ(folder + L"\\other.dll", ProgramFolderFile(L"other.dll"));
}

} // namespace
} // namespace ksidle
