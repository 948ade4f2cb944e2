#include "held_plugin.h"

#include "module_path.h"
#include "program_support.h"
#include "text.h"

#include <strmif.h>

namespace ksidle::hold {

using tools::PluginHostError;

HeldPlugin::~HeldPlugin() {
    Release();
}

ExitCode HeldPlugin::Create(const HoldOptions& options, std::string& how, std::string& error) {
    if (!options.modulePath.empty()) {
        how = "from module " + Utf8(options.modulePath);
        return CreateFromModule(options.modulePath, error);
    }
    try {
        m_host.emplace();
        m_plugin = m_host->CreatePlugin();
    } catch (const PluginHostError& failure) {
        m_host.reset();
        return ThroughComFailed(failure, how, error);
    }
    Notify(true);
    how = "through COM (registered class)";
    return kExitRestored;
}

ExitCode HeldPlugin::ThroughComFailed(const PluginHostError& failure, std::string& how,
                                      std::string& error) {
    const HRESULT hr = failure.hr();
    if (hr == REGDB_E_CLASSNOTREG) {
        const std::wstring beside = ProgramFolderFile(L"ksidle.ax");
        if (GetFileAttributesW(beside.c_str()) == INVALID_FILE_ATTRIBUTES) {
            error = "the ksidle class is not registered (run regsvr32 ksidle.ax) and there is "
                    "no ksidle.ax beside this program; or name one with --module";
            return kExitNotRegistered;
        }
        how = "from module " + Utf8(beside) + " (class not registered)";
        return CreateFromModule(beside, error);
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
        hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
        error = "the class is registered but its module cannot be loaded (" +
                tools::HresultText(hr) + "): register ksidle.ax again where it now lives";
        return kExitModuleMissing;
    }
    error = failure.what();
    return kExitCreationFailed;
}

ExitCode HeldPlugin::CreateFromModule(const std::wstring& path, std::string& error) {
    try {
        m_host.emplace(path);
        m_plugin = m_host->CreatePlugin();
    } catch (const PluginHostError& failure) {
        error = failure.what();
        return failure.step() == PluginHostError::Step::CreateObject ? kExitCreationFailed
                                                                     : kExitModuleMissing;
    }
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
