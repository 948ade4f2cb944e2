// The module that ksidle-hold holds a plug-in of: what it says when the module cannot be loaded,
// or the class is not registered, and why.
#include "hold_fixtures.h"
#include "key_set_aside.h"
#include "temporary_files.h"

#include "text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ksidle::simmachine {
namespace {

using test::FolderOfCopies;
using test::KeySetAside;
using test::TextFile;

// A system file of the other architecture: in the 32-bit system folder beside a 64-bit program,
// and for a 32-bit one in the 64-bit one, which it sees as "sysnative".
std::wstring OtherArchitectureFile(const wchar_t* name) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + (sizeof(void*) == 8 ? L"\\syswow64\\" : L"\\sysnative\\") + name;
}

std::wstring OtherArchitectureDll() {
    return OtherArchitectureFile(L"kernel32.dll");
}

// A module named with --module that cannot be loaded: the loader's error with the system's text,
// and what the file most likely is.
TEST_F(HoldOnMachine, AModuleThatCannotBeLoadedIsReportedWithItsLikelyCause) {
    const TextFile text(L"ksidle-text-");
    // A module of the other architecture with the tool of its architecture beside it, as the
    // package installs them: the tool to use is named.
    const FolderOfCopies other(L"ksidle-other-architecture-",
                               {{OtherArchitectureDll(), L"ksidle.ax"},
                                {OtherArchitectureFile(L"notepad.exe"), L"ksidle-hold.exe"}});
    const std::string otherArchitecture =
        sizeof(void*) == 8 ? "it is a 32-bit module, and this program is 64-bit: use the 32-bit "
                             "ksidle-hold"
                           : "it is a 64-bit module, and this program is 32-bit: use the 64-bit "
                             "ksidle-hold";
    struct Case {
        std::wstring module;
        std::string cause;
    };
    const Case cases[] = {
        {BinPath(L"no-such-folder\\ksidle.ax"), "there is no file at that path"},
        {BinPath(L"sim"), "it is a folder, not a module: name the ksidle.ax in it"},
        {text.path(), "the file is no DLL at all"},
        {OtherArchitectureDll(),
         otherArchitecture + (sizeof(void*) == 8 ? " (the x86 build)" : " (the x64 build)") +
             " with it"},
        {other.Path(L"ksidle.ax"),
         otherArchitecture + ", " + Utf8(other.Path(L"ksidle-hold.exe")) + ", with it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.module));
        const ProgramResult result = Hold({L"--module", c.module, L"--seconds", L"1"});
        EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "cannot load the module " + Utf8(c.module) + ": error "))
            << result.err;
        EXPECT_TRUE(HasErrorWithText(result.err)) << result.err;
        EXPECT_TRUE(Contains(result.err, c.cause)) << result.err;
    }
}

TEST_F(HoldOnMachine, WithoutRegistrationOrAModuleBesideItTheClassIsNotRegistered) {
    const FolderOfCopies alone(L"ksidle-hold-alone-",
                               {{BinPath(L"ksidle-hold.exe"), L"ksidle-hold.exe"}});
    const std::wstring exe = alone.Path(L"ksidle-hold.exe");
    ASSERT_NE(GetFileAttributesW(exe.c_str()), INVALID_FILE_ATTRIBUTES);
    const ProgramResult result = RunProgram(exe, {L"--seconds", L"1"});
    EXPECT_EQ(result.exitCode, kNotRegistered) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "not registered")) << result.err;
}

// The class registered with a module that COM cannot load: the tool says so, with the path and
// the loader's error, and holds nothing, not even with the ksidle.ax beside it, since capture
// applications go through the same registration.
TEST_F(HoldOnMachine, AClassRegisteredWithAModuleThatCannotBeLoadedIsReportedSo) {
    const KeySetAside registration(HKEY_CLASSES_ROOT,
                                   L"CLSID\\{868DE3D7-1ED1-4698-AF07-0A4B57662572}");
    ASSERT_TRUE(registration.ok());
    const TextFile text(L"ksidle-not-a-module-");
    // On a machine the package installed, its repair mends the registration; by hand, regsvr32.
    struct Case {
        std::wstring module;
        const char* loaderSays;
        const char* cause;
        bool installed;
        const char* advice;
    };
    const Case cases[] = {
        {BinPath(L"no-such-folder\\ksidle.ax"), "the loader says error 126 (",
         "); there is no file at that path;", false,
         "; register ksidle.ax again where it lives now (regsvr32 ksidle.ax)"},
        {text.path(), "the loader says error 193 (", "); the file is no DLL at all;", true,
         "; repair the installation (msiexec /i ksidle-" KSIDLE_PROJECT_VERSION
         ".msi REINSTALL=ALL REINSTALLMODE=omus, or Repair in "},
    };
    const std::string before = Simpower({L"dump"}).out;
    const std::wstring server = registration.path() + L"\\InprocServer32";
    const wchar_t both[] = L"Both";
    WriteValue(HKEY_CLASSES_ROOT, server, L"ThreadingModel", REG_SZ, both, sizeof both);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.module));
        WriteValue(HKEY_CLASSES_ROOT, server, nullptr, REG_SZ, c.module.c_str(),
                   static_cast<DWORD>((c.module.size() + 1) * sizeof(wchar_t)));
        std::optional<RunValue> logon;
        if (c.installed)
            logon.emplace();
        const ProgramResult result = Hold({L"--seconds", L"1"});
        EXPECT_EQ(result.exitCode, kModuleMissing) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "the ksidle class is registered with the module \"" +
                                             Utf8(c.module) +
                                             "\" in HKCR\\CLSID\\{868DE3D7-1ED1-4698-AF07-"
                                             "0A4B57662572}\\InprocServer32"))
            << result.err;
        EXPECT_TRUE(Contains(result.err, ", but COM cannot load it: 0x")) << result.err;
        EXPECT_TRUE(Contains(result.err, c.loaderSays)) << result.err;
        EXPECT_TRUE(Contains(result.err, c.cause)) << result.err;
        EXPECT_TRUE(Contains(result.err, c.advice)) << result.err;
        EXPECT_FALSE(Contains(result.err, "not registered")) << result.err;
        EXPECT_FALSE(Contains(result.out, "plug-in created")) << result.out;
        EXPECT_EQ(Simpower({L"dump"}).out, before);
    }
}

} // namespace
} // namespace ksidle::simmachine
