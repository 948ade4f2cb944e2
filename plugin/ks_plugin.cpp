#include "ks_plugin.h"

#include "plugin_seams.h"
#include "pwr_manager_tool.h"
#include "without_exceptions.h"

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

// The thread is joined outside any guard: deleting the manager while its thread may still run
// would be a use-after-free, so a failure there must not be swallowed. Giving the values back
// may fail; the manager is deleted all the same.
void StopAndDeletePowerManager() {
    g_pPwrManagerTool->StopMonitorThread();
    ksidle::CallWithoutExceptions([] { g_pPwrManagerTool->StopMonitor(); });
    delete g_pPwrManagerTool;
    g_pPwrManagerTool = nullptr;
}

void StartPowerManager() {
    g_pPwrManagerTool = CreatePowerManager();
    try {
        g_pPwrManagerTool->StartMonitor(nullptr, nullptr);
        g_pPwrManagerTool->StartMonitorThread();
    } catch (...) {
        // Keeps "no manager" and "no plug-in" together: a failed start leaves no manager behind.
        StopAndDeletePowerManager();
        throw;
    }
}

} // namespace

CUnknown* WINAPI CKsPlugin::CreateInstance(IUnknown* outer, HRESULT* hr) {
    CUnknown* plugin = nullptr;
    *hr = ksidle::CallWithoutExceptions([&] {
        plugin = new CKsPlugin(outer, hr);
        return S_OK;
    });
    return plugin;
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
