#include "held_plugin.h"

#include "configuration_text.h"
#include "module_file.h"
#include "module_path.h"
#include "plugin_class.h"
#include "proc_address.h"
#include "program_support.h"
#include "text.h"
#include "unique_resource.h"

#include <strmif.h>

#include <optional>

namespace ksidle::hold {

using tools::PluginHostError;

namespace {

// The system's text for an error, with "the module" for its insert.
std::string SystemText(DWORD code) {
    return tools::SystemText(code, L"the module");
}

std::string WithText(std::string number, const std::string& text) {
    return text.empty() ? number : number + " (" + text + ")";
}

// "0x80070005 (Access denied)"
std::string ErrorText(HRESULT hr) {
    const DWORD code =
        HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<DWORD>(hr);
    return WithText(tools::HresultText(hr), SystemText(code));
}

// The class's key as this process's COM reads it (a 32-bit process: the 32-bit view).
std::wstring ClassKeyPath() {
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_KsIdlePlugin, clsid, 40);
    return std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
}

// The module path the class is registered with, environment strings expanded as COM expands
// them (RRF_RT_REG_SZ takes REG_EXPAND_SZ too, expanded); nullopt when there is none to read.
std::optional<std::wstring> RegisteredModulePath() {
    const std::wstring key = ClassKeyPath();
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ,
                                            nullptr, path.data(), &size);
        if (status == ERROR_MORE_DATA) {
            path.resize(size / sizeof(wchar_t) + 1);
            continue;
        }
        if (status != ERROR_SUCCESS)
            return std::nullopt;
        path.resize(wcsnlen(path.c_str(), path.size()));
        return path;
    }
}

// The installer starts the logon program from this value; a registration made by hand has none.
bool InstalledByThePackage() {
    UniqueRegKey run;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, run.put()) == ERROR_SUCCESS &&
           RegQueryValueExW(run.get(), L"ksidle-recover", nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
}

// The package of this program's version, which shipped it: "ksidle-1.0.0.msi".
std::string PackageName() {
    const std::string version = tools::ProgramVersion();
    return "ksidle-" + (version.empty() ? std::string("<version>") : version) + ".msi";
}

// How to mend a registration that COM cannot follow: the package's repair where the package
// made it, regsvr32 where it was made by hand.
std::string RegistrationAdvice() {
    return InstalledByThePackage()
               ? "; repair the installation (msiexec /i " + PackageName() +
                     " REINSTALL=ALL REINSTALLMODE=omus, or Repair in the system's list of "
                     "installed apps), or name a module with --module"
               : "; register ksidle.ax again where it lives now (regsvr32 ksidle.ax), or name "
                 "one with --module";
}

// "error 193 (...); it is a 32-bit module, ..."
std::string LoaderErrorText(const std::wstring& path, DWORD error) {
    const std::string cause = tools::LoadFailureCause(path);
    return tools::ErrorCodeText(error) + (cause.empty() ? "" : "; " + cause);
}

// Why COM could not create the plug-in of a registered class, told from the registration and
// from loading its module the way COM does.
ExitCode RegisteredModuleFailure(HRESULT hr, std::string& error) {
    const std::optional<std::wstring> path = RegisteredModulePath();
    if (!path) {
        error = "creating the plug-in through COM failed: " + ErrorText(hr) +
                ", and the class's module path (HKCR\\" + Utf8(ClassKeyPath()) + ") cannot be read";
        return kExitCreationFailed;
    }
    const std::string where = "HKCR\\" + Utf8(ClassKeyPath()) + RegistryViewText();
    const std::string advice = RegistrationAdvice();
    if (path->empty()) {
        error = "the ksidle class is registered without a module path in " + where + advice;
        return kExitModuleMissing;
    }
    const std::string registered =
        "the ksidle class is registered with the module \"" + Utf8(*path) + "\" in " + where;
    const UniqueModule module(
        LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        const DWORD loadError = GetLastError();
        error = registered + ", but COM cannot load it: " + ErrorText(hr) + "; the loader says " +
                LoaderErrorText(*path, loadError) + advice;
        return kExitModuleMissing;
    }
    const bool servesClasses =
        ProcAddress<void (*)()>(module.get(), "DllGetClassObject") != nullptr;
    if (!servesClasses || hr == CO_E_ERRORINDLL || hr == CLASS_E_CLASSNOTAVAILABLE) {
        error = registered + ", which loads but does not serve the class (" + ErrorText(hr) + ")" +
                advice;
        return kExitModuleMissing;
    }
    error = registered + ", which loads, but creating the plug-in failed: " + ErrorText(hr);
    return kExitCreationFailed;
}

} // namespace

HeldPlugin::~HeldPlugin() {
    Release();
}

ExitCode HeldPlugin::Create(const HoldOptions& options, std::string& how, std::string& error) {
    if (!options.modulePath.empty()) {
        how = "from module " + Utf8(options.modulePath);
        return CreateFromModule(options.modulePath, options.RunsAtCreation(), error);
    }
    try {
        m_host.emplace();
        m_plugin = m_host->CreatePlugin();
    } catch (const PluginHostError& failure) {
        m_host.reset();
        return ThroughComFailed(failure, options.RunsAtCreation(), how, error);
    }
    if (options.RunsAtCreation())
        Notify(true);
    how = "through COM (registered class)";
    return kExitRestored;
}

ExitCode HeldPlugin::ThroughComFailed(const PluginHostError& failure, bool running,
                                      std::string& how, std::string& error) {
    const HRESULT hr = failure.hr();
    if (hr == REGDB_E_CLASSNOTREG) {
        const std::wstring beside = ProgramFolderFile(L"ksidle.ax");
        if (GetFileAttributesW(beside.c_str()) == INVALID_FILE_ATTRIBUTES) {
            error = "the ksidle class is not registered (run regsvr32 ksidle.ax) and there is "
                    "no ksidle.ax beside this program; or name one with --module";
            return kExitNotRegistered;
        }
        how = "from module " + Utf8(beside) + " (class not registered)";
        return CreateFromModule(beside, running, error);
    }
    // Registered but not created: whatever COM says (Wine answers E_ACCESSDENIED for a module
    // it cannot load), the loader tells why. The module beside this program is no stand-in:
    // capture applications go through the same registration, and would get no plug-in.
    return RegisteredModuleFailure(hr, error);
}

ExitCode HeldPlugin::CreateFromModule(const std::wstring& path, bool running, std::string& error) {
    try {
        m_host.emplace(path);
        m_plugin = m_host->CreatePlugin();
    } catch (const PluginHostError& failure) {
        error = failure.what();
        return failure.step() == PluginHostError::Step::CreateObject ? kExitCreationFailed
                                                                     : kExitModuleMissing;
    }
    if (running)
        Notify(true);
    return kExitRestored;
}

// Drives the notifications that a graph's state changes send through the plug-in; the face's
// references are held on the outer object.
void HeldPlugin::Notify(bool running) const {
    ComPtr<IDistributorNotify> notify;
    if (!m_plugin || m_plugin->Inner() == nullptr ||
        FAILED(m_plugin->Inner()->QueryInterface(IID_IDistributorNotify, notify.put_void())))
        return;
    if (running) {
        notify->Pause();
        notify->Run(0);
    } else {
        notify->Stop();
    }
}

void HeldPlugin::Release() {
    if (m_plugin) {
        Notify(false);
        m_plugin.reset();
    }
    m_host.reset();
}

} // namespace ksidle::hold
