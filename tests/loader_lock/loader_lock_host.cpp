// A host DLL that holds one plug-in of ksidle.ax (beside it) for as long as it is loaded: made
// while it is attached, released while it is detached, both under the loader lock. Between the
// two, the program that loaded it may run and stop it as a graph does.
#include "com_ptr.h"
#include "module_path.h"
#include "plugin_class.h"
#include "plugin_host.h"
#include "proc_address.h"

#include <windows.h>
#include <strmif.h>
#include <unknwn.h>

#include <string>

namespace {

// Raw on purpose: both are given up by hand, in the order a well-behaved host keeps.
HMODULE g_module = nullptr;
ksidle::tools::AggregatingOuter* g_outer = nullptr;
HRESULT g_creation = E_FAIL;

std::wstring BesideThisDll(HINSTANCE self, const wchar_t* name) {
    std::wstring path;
    if (FAILED(ksidle::ModuleFilePath(self, path)))
        return name;
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

HRESULT CreatePlugin(HINSTANCE self) {
    g_module = LoadLibraryW(BesideThisDll(self, L"ksidle.ax").c_str());
    if (g_module == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = ksidle::ProcAddress<GetClassObject>(g_module, "DllGetClassObject");
    if (getClassObject == nullptr)
        return E_NOINTERFACE;
    ksidle::ComPtr<IClassFactory> factory;
    const HRESULT hr = getClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, factory.put_void());
    if (FAILED(hr))
        return hr;
    g_outer = ksidle::tools::AggregatingOuter::Create().detach();
    return factory->CreateInstance(g_outer, IID_IUnknown, g_outer->PutInner());
}

// What a well-behaved host does as it goes: drop its object, then the module once it may.
void ReleasePlugin() {
    if (g_outer != nullptr)
        g_outer->Release(); // the last plug-in of the process
    g_outer = nullptr;
    if (g_module == nullptr)
        return;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    const auto canUnload = ksidle::ProcAddress<CanUnloadNow>(g_module, "DllCanUnloadNow");
    if (canUnload != nullptr && canUnload() == S_OK)
        FreeLibrary(g_module);
    g_module = nullptr;
}

} // namespace

// How the creation at load went.
extern "C" __declspec(dllexport) HRESULT LoaderLockHostCreation() {
    return g_creation;
}

// What a graph tells its plug-ins as it runs (Pause, then Run) or stops.
extern "C" __declspec(dllexport) HRESULT LoaderLockHostNotify(BOOL running) {
    if (g_outer == nullptr || g_outer->Inner() == nullptr)
        return E_UNEXPECTED;
    ksidle::ComPtr<IDistributorNotify> notify;
    const HRESULT hr = g_outer->Inner()->QueryInterface(IID_IDistributorNotify, notify.put_void());
    if (FAILED(hr))
        return hr;
    if (!running)
        return notify->Stop();
    const HRESULT paused = notify->Pause();
    return FAILED(paused) ? paused : notify->Run(0);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        g_creation = CreatePlugin(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Only on FreeLibrary: at process end the other threads are already gone.
        ReleasePlugin();
    }
    return TRUE;
}
