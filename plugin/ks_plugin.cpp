#include "ks_plugin.h"

#include "plugin_seams.h"
#include "pwr_manager_tool.h"

#include <new>

PwrManagerTool* g_pPwrManagerTool = nullptr;
LONG g_cPlugins = 0;

namespace {

// Plug-ins come and go on any thread: the first construction and the last destruction must not
// interleave with another one. Statically initialised, so it is ready before any code runs.
SRWLOCK g_pluginLock = SRWLOCK_INIT;

class PluginLock {
public:
    PluginLock() { AcquireSRWLockExclusive(&g_pluginLock); }
    ~PluginLock() { ReleaseSRWLockExclusive(&g_pluginLock); }
    PluginLock(const PluginLock&) = delete;
    PluginLock& operator=(const PluginLock&) = delete;
};

// Any failure to get a power manager counts as running out of memory.
PwrManagerTool* CreatePowerManager() {
    PwrManagerTool* manager = nullptr;
    try {
        manager = ksidle::PluginPowerManagerFactory()();
    } catch (...) {
        throw std::bad_alloc();
    }
    if (manager == nullptr)
        throw std::bad_alloc();
    return manager;
}

// Teardown must finish even if a step throws: the thread is joined before the values go back,
// and the manager is deleted whatever happened.
template <typename Step> void RunStep(Step step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

void StopAndDeletePowerManager() {
    RunStep([] { g_pPwrManagerTool->StopMonitorThread(); });
    RunStep([] { g_pPwrManagerTool->StopMonitor(); });
    delete g_pPwrManagerTool;
    g_pPwrManagerTool = nullptr;
}

void StartPowerManager() {
    g_pPwrManagerTool = CreatePowerManager();
    try {
        g_pPwrManagerTool->StartMonitor(nullptr, nullptr);
        g_pPwrManagerTool->StartMonitorThread();
    } catch (...) {
        StopAndDeletePowerManager(); // keep "no manager" and "no plug-in" together
        throw;
    }
}

} // namespace

CUnknown* WINAPI CKsPlugin::CreateInstance(IUnknown* outer, HRESULT* hr) {
    try {
        return new CKsPlugin(outer, hr);
    } catch (const std::bad_alloc&) {
        *hr = E_OUTOFMEMORY;
    } catch (...) {
        *hr = E_UNEXPECTED;
    }
    return nullptr;
}

// A throw from here unwinds the CUnknown base as well, so a failed plug-in is counted nowhere.
CKsPlugin::CKsPlugin(IUnknown* outer, HRESULT* hr) : CUnknown(L"KsPlugin", outer) {
    PluginLock lock;
    if (g_pPwrManagerTool == nullptr)
        StartPowerManager();
    ++g_cPlugins;
    *hr = S_OK;
}

CKsPlugin::~CKsPlugin() {
    PluginLock lock;
    if (--g_cPlugins == 0)
        StopAndDeletePowerManager();
}

HRESULT STDMETHODCALLTYPE CKsPlugin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IDistributorNotify))
        return GetInterface(static_cast<IDistributorNotify*>(this), out);
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT STDMETHODCALLTYPE CKsPlugin::QueryInterface(REFIID iid, void** out) {
    return GetOwner()->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE CKsPlugin::AddRef() {
    return GetOwner()->AddRef();
}

ULONG STDMETHODCALLTYPE CKsPlugin::Release() {
    return GetOwner()->Release();
}

HRESULT STDMETHODCALLTYPE CKsPlugin::Stop() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::Pause() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::Run(REFERENCE_TIME /*start*/) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::SetSyncSource(IReferenceClock* /*clock*/) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::NotifyGraphChange() {
    return S_OK;
}
