#include "plugin_host.h"

#include "plugin_class.h"
#include "module_path.h"
#include "proc_address.h"
#include "text.h"
#include "tool_support.h"

#include <strmif.h>

namespace ksidle::hold {
namespace {

using tools::AggregatingOuter;
using tools::HresultText;

AggregatingOuter* AsOuter(IUnknown* outer) {
    return static_cast<AggregatingOuter*>(outer);
}

// Drives the notifications that a graph's state changes send through the plug-in.
void Notify(IUnknown* outer, bool running) {
    IUnknown* const inner = AsOuter(outer)->Inner();
    IDistributorNotify* notify = nullptr;
    if (inner == nullptr ||
        FAILED(inner->QueryInterface(IID_IDistributorNotify, reinterpret_cast<void**>(&notify))))
        return;
    if (running) {
        notify->Pause();
        notify->Run(0);
    } else {
        notify->Stop();
    }
    notify->Release(); // the interface held a reference on the outer object
}

} // namespace

PluginHost::~PluginHost() {
    Release();
}

ExitCode PluginHost::Create(const HoldOptions& options, std::string& how, std::string& error) {
    m_outer = AggregatingOuter::Create();
    if (!options.modulePath.empty()) {
        how = "from module " + Utf8(options.modulePath);
        return CreateFromModule(options.modulePath, error);
    }
    IUnknown* inner = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_KsIdlePlugin, m_outer, CLSCTX_INPROC_SERVER,
                                        IID_IUnknown, reinterpret_cast<void**>(&inner));
    if (SUCCEEDED(hr)) {
        AsOuter(m_outer)->Attach(inner);
        Notify(m_outer, true);
        how = "through COM (registered class)";
        return kExitRestored;
    }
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
        error = "the class is registered but its module cannot be loaded (" + HresultText(hr) +
                "): register ksidle.ax again where it now lives";
        return kExitModuleMissing;
    }
    error = "creating the plug-in through COM failed: " + HresultText(hr);
    return kExitCreationFailed;
}

ExitCode PluginHost::CreateFromModule(const std::wstring& path, std::string& error) {
    m_module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m_module == nullptr) {
        error = "cannot load the module " + Utf8(path) + " (error " +
                std::to_string(GetLastError()) + ")";
        return kExitModuleMissing;
    }
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = ProcAddress<GetClassObject>(m_module, "DllGetClassObject");
    if (getClassObject == nullptr) {
        error = Utf8(path) + " is not a COM module (no DllGetClassObject)";
        return kExitModuleMissing;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr =
        getClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        error = Utf8(path) + " does not provide the ksidle plug-in class (" + HresultText(hr) + ")";
        return kExitModuleMissing;
    }
    IUnknown* inner = nullptr;
    hr = factory->CreateInstance(m_outer, IID_IUnknown, reinterpret_cast<void**>(&inner));
    factory->Release();
    if (FAILED(hr)) {
        error = "creating the plug-in failed: " + HresultText(hr);
        return kExitCreationFailed;
    }
    AsOuter(m_outer)->Attach(inner);
    Notify(m_outer, true);
    return kExitRestored;
}

void PluginHost::Release() {
    if (m_outer != nullptr) {
        Notify(m_outer, false);
        m_outer->Release();
        m_outer = nullptr;
    }
    if (m_module != nullptr) {
        using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
        const auto canUnload = ProcAddress<CanUnloadNow>(m_module, "DllCanUnloadNow");
        if (canUnload == nullptr || canUnload() == S_OK)
            FreeLibrary(m_module);
        m_module = nullptr;
    }
    CoFreeUnusedLibrariesEx(0, 0);
}

} // namespace ksidle::hold
