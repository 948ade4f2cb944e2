// Runs from a folder of its own that holds a copy of the simulated PowrProf.dll beside the
// program and another in the current folder it sets: the manager must load neither.
#include "manager_probe.h"
#include "module_path.h"
#include "seams.h"
#include "text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ksidle::Utf8;

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

// The path `module` was loaded from; empty when it cannot be read.
std::wstring LoadedPath(HMODULE module) {
    std::wstring path;
    return SUCCEEDED(ksidle::ModuleFilePath(module, path)) ? path : std::wstring();
}

// Whether `module` was loaded from `path`.
bool LoadedFrom(HMODULE module, const std::wstring& path) {
    return SamePath(LoadedPath(module), path);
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

// Stands in for LoadLibraryExW: records every call, fails a call with `error` where `fails` says
// so, and loads everything else for real.
struct RecordingLoader {
    struct Call {
        std::wstring name;
        DWORD flags;
        std::wstring loaded; // the path of the module handed back; empty for none
    };
    static inline std::vector<Call> calls;
    static inline DWORD error = ERROR_SUCCESS;
    static inline bool (*fails)(DWORD flags) = nullptr;

    static HMODULE WINAPI Load(LPCWSTR name, HANDLE file, DWORD flags) {
        calls.push_back({name, flags, {}});
        if (fails(flags)) {
            SetLastError(error);
            return nullptr;
        }
        const HMODULE module = LoadLibraryExW(name, file, flags);
        if (module != nullptr)
            calls.back().loaded = LoadedPath(module);
        return module;
    }
};

bool FailsTheSearchFlag(DWORD flags) {
    return (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}
bool FailsEveryLoad(DWORD) {
    return true;
}

std::wstring SystemLibrary() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH);
    return std::wstring(folder) + L"\\PowrProf.dll";
}

// Windows 7 without update KB2533623 rejects LOAD_LIBRARY_SEARCH_SYSTEM32, which the seam plays.
class SearchFlagRejected : public PlantedLibrary {
protected:
    void SetUp() override {
        PlantedLibrary::SetUp();
        RecordingLoader::calls.clear();
        RecordingLoader::error = ERROR_INVALID_PARAMETER;
        RecordingLoader::fails = &FailsTheSearchFlag;
        ksidle::Seams().loadLibraryEx = &RecordingLoader::Load;
    }
    void TearDown() override { ksidle::ResetSeams(); }

    void ExpectNothingPlantedLoaded() const {
        EXPECT_EQ(GetModuleHandleW(m_besideProgram.c_str()), nullptr);
        EXPECT_EQ(GetModuleHandleW(m_inCurrentFolder.c_str()), nullptr);
    }
};

TEST_F(SearchFlagRejected, LoadsTheLibraryByItsFullPathInTheSystemFolder) {
    PwrManagerTool manager;
    const auto& calls = RecordingLoader::calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, L"PowrProf.dll");
    EXPECT_EQ(calls[0].flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_TRUE(SamePath(calls[1].name, SystemLibrary())) << Utf8(calls[1].name);
    EXPECT_EQ(calls[1].flags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_TRUE(SamePath(calls[1].loaded, SystemLibrary())) << Utf8(calls[1].loaded);
    ExpectNothingPlantedLoaded();
}

TEST_F(SearchFlagRejected, LeavesTheManagerUnboundWhenTheSystemFolderHasNoLibrary) {
    RecordingLoader::error = ERROR_INVALID_PARAMETER;
    RecordingLoader::fails = &FailsEveryLoad;
    PwrManagerTool manager;
    EXPECT_EQ(PwrManagerToolProbe::Library(manager), nullptr);
    ASSERT_EQ(RecordingLoader::calls.size(), 2u);
    EXPECT_TRUE(SamePath(RecordingLoader::calls[1].name, SystemLibrary()));
    ExpectNothingPlantedLoaded();
}

// Any other refusal is final: no second try, by any name.
TEST_F(SearchFlagRejected, OtherFailuresDoNotFallBack) {
    for (const DWORD error :
         {static_cast<DWORD>(ERROR_MOD_NOT_FOUND), static_cast<DWORD>(ERROR_ACCESS_DENIED),
          static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)}) {
        SCOPED_TRACE(error);
        RecordingLoader::calls.clear();
        RecordingLoader::error = error;
        PwrManagerTool manager;
        EXPECT_EQ(PwrManagerToolProbe::Library(manager), nullptr);
        ASSERT_EQ(RecordingLoader::calls.size(), 1u);
        EXPECT_EQ(RecordingLoader::calls[0].name, L"PowrProf.dll");
        ExpectNothingPlantedLoaded();
    }
}

} // namespace
