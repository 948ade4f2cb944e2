// A thread of a module's own keeps the module loaded until its end, and then lets it go; one
// that never started holds nothing, and its creation's error stays to be read.
#include "module_path.h"
#include "proc_address.h"
#include "unique_resource.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace ksidle {
namespace {

constexpr wchar_t kProbe[] = L"module_thread_probe.dll";
// Generous: a thread that ends at all ends within milliseconds.
constexpr DWORD kPatienceMs = 30000;

bool ProbeLoaded() {
    return GetModuleHandleW(kProbe) != nullptr;
}

class ModuleThreadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ProbeLoaded());
        probe = LoadLibraryW(ProgramFolderFile(kProbe).c_str());
        ASSERT_NE(probe, nullptr);
    }
    void TearDown() override {
        if (ProbeLoaded())
            FreeLibrary(probe);
    }
    template <typename Function> Function Export(const char* name) const {
        const auto function = ProcAddress<Function>(probe, name);
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    HMODULE probe = nullptr;
};

TEST_F(ModuleThreadTest, ThreadThatNeverStartedGivesItsReferenceBackAtOnce) {
    const auto failingStart = Export<DWORD (*)(DWORD)>("ModuleThreadProbeFailingStart");
    ASSERT_NE(failingStart, nullptr);
    for (const DWORD error : {DWORD{ERROR_NOT_ENOUGH_MEMORY}, DWORD{ERROR_ACCESS_DENIED}})
        EXPECT_EQ(failingStart(error), error);
    FreeLibrary(probe);
    EXPECT_FALSE(ProbeLoaded());
}

TEST_F(ModuleThreadTest, StartedThreadKeepsItsModuleUntilItsEnd) {
    const auto start = Export<HANDLE (*)(HANDLE, DWORD)>("ModuleThreadProbeStart");
    ASSERT_NE(start, nullptr);
    const UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(go);
    constexpr DWORD kExitCode = 42;
    const UniqueHandle thread(start(go.get(), kExitCode));
    ASSERT_TRUE(thread);
    FreeLibrary(probe);
    EXPECT_TRUE(ProbeLoaded()); // the thread's reference
    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), kPatienceMs), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &exitCode));
    EXPECT_EQ(exitCode, kExitCode);
    EXPECT_FALSE(ProbeLoaded());
}

} // namespace
} // namespace ksidle
