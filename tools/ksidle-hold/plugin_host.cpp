#include "plugin_host.h"

#include <strmif.h>

#include <atomic>
#include <cstdio>

namespace ksidle::hold {
namespace {

// {868DE3D7-1ED1-4698-AF07-0A4B57662572}
constexpr CLSID kPluginClsid = {
    0x868DE3D7, 0x1ED1, 0x4698, {0xAF, 0x07, 0x0A, 0x4B, 0x57, 0x66, 0x25, 0x72}};

std::string HresultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string Utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// The outer object. It owns the inner plug-in's non-delegating IUnknown and lends the inner
// object's interfaces out on its behalf, as an aggregating filter does.
class OuterObject final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (m_inner != nullptr)
            return m_inner->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG refs = --m_refs;
        if (refs == 0) {
            IUnknown* inner = m_inner;
            m_inner = nullptr;
            if (inner != nullptr)
                inner->Release(); // the plug-in's non-delegating face
            delete this;
        }
        return refs;
    }

    void Attach(IUnknown* inner) { m_inner = inner; }

    // Drives the notifications that a graph's state changes send through the plug-in.
    void Notify(bool running) {
        IDistributorNotify* notify = nullptr;
        if (m_inner == nullptr || FAILED(m_inner->QueryInterface(
                                      IID_IDistributorNotify, reinterpret_cast<void**>(&notify))))
            return;
        if (running) {
            notify->Pause();
            notify->Run(0);
        } else {
            notify->Stop();
        }
        notify->Release(); // the interface held a reference on this outer object
    }

private:
    std::atomic<ULONG> m_refs{1};
    IUnknown* m_inner = nullptr;
};

OuterObject* AsOuter(IUnknown* outer) {
    return static_cast<OuterObject*>(outer);
}

} // namespace

std::wstring ModuleBesideProgram() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"ksidle.ax";
}

PluginHost::~PluginHost() {
    Release();
}

ExitCode PluginHost::Create(const HoldOptions& options, std::string& how, std::string& error) {
    m_outer = new OuterObject;
    if (!options.modulePath.empty()) {
        how = "from module " + Utf8(options.modulePath);
        return CreateFromModule(options.modulePath, error);
    }
    IUnknown* inner = nullptr;
    const HRESULT hr = CoCreateInstance(kPluginClsid, m_outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&inner));
    if (SUCCEEDED(hr)) {
        AsOuter(m_outer)->Attach(inner);
        AsOuter(m_outer)->Notify(true);
        how = "through COM (registered class)";
        return kExitRestored;
    }
    if (hr == REGDB_E_CLASSNOTREG) {
        const std::wstring beside = ModuleBesideProgram();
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
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    if (getClassObject == nullptr) {
        error = Utf8(path) + " is not a COM module (no DllGetClassObject)";
        return kExitModuleMissing;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr =
        getClassObject(kPluginClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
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
    AsOuter(m_outer)->Notify(true);
    return kExitRestored;
}

void PluginHost::Release() {
    if (m_outer != nullptr) {
        AsOuter(m_outer)->Notify(false);
        m_outer->Release();
        m_outer = nullptr;
    }
    if (m_module != nullptr) {
        using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
        const auto canUnload = reinterpret_cast<CanUnloadNow>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllCanUnloadNow")));
        if (canUnload == nullptr || canUnload() == S_OK)
            FreeLibrary(m_module);
        m_module = nullptr;
    }
    CoFreeUnusedLibrariesEx(0, 0);
}

} // namespace ksidle::hold
