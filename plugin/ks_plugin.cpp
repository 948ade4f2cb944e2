#include "ks_plugin.h"

#include "configuration.h"
#include "exclusive_lock.h"
#include "held_manager.h"
#include "hold_events.h"
#include "plugin_seams.h"
#include "program_lists.h"
#include "running_hold.h"
#include "without_exceptions.h"

PwrManagerTool* g_pPwrManagerTool = nullptr;
LONG g_cPlugins = 0;

namespace {

// Plug-ins come and go on any thread: the first construction and the last destruction must not
// interleave with another one. Statically initialised, so it is ready before any code runs.
SRWLOCK g_pluginLock = SRWLOCK_INIT;

// Whether the plug-ins of this process hold only while one of them runs, from the first
// construction to the last destruction.
bool g_holdWhileRunning = false;

// Whether the program lists leave this process's plug-ins out of holding, likewise: they are
// plug-ins all the same, and hold nothing.
bool g_holdsNothing = false;

// Decided before anything else of a hold, so that a program left out reads nothing more, writes
// nothing and makes no power-policy call.
bool ThisProgramHolds() {
    const ksidle::ProgramLists lists = ksidle::ReadProgramLists();
    ksidle::ReportProgramListFindings(lists);
    return ksidle::DecideProgram(lists, ksidle::ThisProgramName()).holds;
}

void StopAndDeletePowerManager() {
    ksidle::StopHeldManager(g_pPwrManagerTool);
    g_pPwrManagerTool = nullptr;
}

// Any failure to get a power manager counts as running out of memory (std::bad_alloc).
void StartHolding() {
    if (!ThisProgramHolds()) {
        g_holdsNothing = true;
        return;
    }
    const ksidle::HoldMode mode = ksidle::ReadHoldMode();
    ksidle::ReportHoldModeFindings(mode);
    const bool onBattery = mode[ksidle::kHoldOnBattery].held == 1;
    if (mode[ksidle::kHoldWhileRunning].held == 1 &&
        ksidle::ProcessRunningHold().Begin(mode[ksidle::kReleaseDelayMs].held, onBattery,
                                           ksidle::PluginPowerManagerFactory())) {
        g_holdWhileRunning = true;
        return;
    }
    g_pPwrManagerTool = ksidle::StartHeldManager(ksidle::PluginPowerManagerFactory(), onBattery);
}

void StopHolding() {
    if (g_holdsNothing) {
        g_holdsNothing = false; // the next first plug-in decides again
    } else if (g_holdWhileRunning) {
        ksidle::ProcessRunningHold().End();
        g_holdWhileRunning = false;
    } else {
        StopAndDeletePowerManager();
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
    const ksidle::ExclusiveLock lock(g_pluginLock);
    if (g_pPwrManagerTool == nullptr && !g_holdWhileRunning && !g_holdsNothing)
        StartHolding();
    ++g_cPlugins;
    *hr = S_OK;
}

CKsPlugin::~CKsPlugin() {
    const ksidle::ExclusiveLock lock(g_pluginLock);
    // One destroyed while running counts as stopped.
    ksidle::ProcessRunningHold().Stop(m_running);
    if (--g_cPlugins == 0)
        StopHolding();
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
    ksidle::ProcessRunningHold().Stop(m_running);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::Pause() {
    ksidle::ProcessRunningHold().Stop(m_running);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::Run(REFERENCE_TIME /*start*/) {
    ksidle::ProcessRunningHold().Run(m_running);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::SetSyncSource(IReferenceClock* /*clock*/) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKsPlugin::NotifyGraphChange() {
    return S_OK;
}
