#include "plugin_host.h"

#include "module_file.h"
#include "plugin_class.h"
#include "proc_address.h"
#include "program_support.h"
#include "text.h"

#include <objbase.h>

namespace ksidle::tools {

PluginHost::PluginHost(const std::wstring& path)
    : m_path(path), m_module(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
    if (!m_module) {
        const DWORD error = GetLastError();
        const std::string cause = LoadFailureCause(path);
        throw PluginHostError(PluginHostError::Step::LoadModule, HRESULT_FROM_WIN32(error),
                              "cannot load the module " + Utf8(path) + ": " + ErrorCodeText(error) +
                                  (cause.empty() ? "" : "; " + cause));
    }
    m_getClassObject = ProcAddress<GetClassObject>(m_module.get(), "DllGetClassObject");
    if (m_getClassObject == nullptr)
        throw PluginHostError(PluginHostError::Step::LoadModule, E_NOINTERFACE,
                              Utf8(path) + " is not a COM module (no DllGetClassObject)");
}

PluginHost::~PluginHost() {
    if (m_module) {
        using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
        const auto canUnload = ProcAddress<CanUnloadNow>(m_module.get(), "DllCanUnloadNow");
        // A module that still serves objects must stay: they would run on in freed code.
        if (canUnload != nullptr && canUnload() != S_OK)
            (void)m_module.release();
    } else {
        CoFreeUnusedLibrariesEx(0, 0);
    }
}

ComPtr<AggregatingOuter> PluginHost::CreatePlugin() const {
    ComPtr<AggregatingOuter> outer = AggregatingOuter::Create();
    if (!m_module) {
        const HRESULT hr = CoCreateInstance(CLSID_KsIdlePlugin, outer.get(), CLSCTX_INPROC_SERVER,
                                            IID_IUnknown, outer->PutInner());
        if (FAILED(hr))
            throw PluginHostError(PluginHostError::Step::CreateObject, hr,
                                  "creating the plug-in through COM failed: " + HresultText(hr));
        return outer;
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = m_getClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, factory.put_void());
    if (FAILED(hr))
        throw PluginHostError(PluginHostError::Step::ClassObject, hr,
                              Utf8(m_path) + " does not provide the ksidle plug-in class (" +
                                  HresultText(hr) + ")");
    hr = factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner());
    if (FAILED(hr))
        throw PluginHostError(PluginHostError::Step::CreateObject, hr,
                              "creating the plug-in failed: " + HresultText(hr));
    return outer;
}

} // namespace ksidle::tools
