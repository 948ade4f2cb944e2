#include "plugin_host.h"

#include "class_table.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

std::string HresultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + " failed with " + HresultText(hr));
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // paths here are plain ASCII, enough for messages
}

// The aggregating object: it answers IUnknown itself and hands every other request to the
// plug-in's non-delegating IUnknown; its last release releases the plug-in.
class OuterObject final : public IUnknown {
public:
    static ComRef<IUnknown> Create(IClassFactory& factory) {
        ComRef<IUnknown> outer(new OuterObject);
        auto* const self = static_cast<OuterObject*>(outer.Get());
        Check(factory.CreateInstance(self, IID_IUnknown, reinterpret_cast<void**>(&self->m_inner)),
              "IClassFactory::CreateInstance");
        return outer;
    }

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

    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&m_references));
    }

    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0) {
            if (m_inner != nullptr)
                m_inner->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

private:
    OuterObject() = default;
    ~OuterObject() = default;

    LONG m_references = 1;
    IUnknown* m_inner = nullptr; // the plug-in's non-delegating IUnknown
};

} // namespace

std::wstring ProgramFolderFile(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        throw std::runtime_error("cannot find the folder of this program");
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

PluginModule::PluginModule(const std::wstring& path) : m_module(LoadLibraryW(path.c_str())) {
    if (m_module == nullptr)
        throw std::runtime_error("cannot load the module " + Narrow(path) + " (error " +
                                 std::to_string(GetLastError()) + ")");
    const FARPROC entry = GetProcAddress(m_module, "DllGetClassObject");
    if (entry == nullptr) {
        FreeLibrary(m_module);
        throw std::runtime_error("the module " + Narrow(path) + " exports no DllGetClassObject");
    }
    m_getClassObject =
        reinterpret_cast<decltype(m_getClassObject)>(reinterpret_cast<void (*)()>(entry));
}

PluginModule::~PluginModule() {
    FreeLibrary(m_module);
}

ComRef<IUnknown> PluginModule::CreateAggregatedPlugin() const {
    IClassFactory* factory = nullptr;
    Check(
        m_getClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        "DllGetClassObject");
    const ComRef<IClassFactory> held(factory);
    return OuterObject::Create(*factory);
}

} // namespace ksidle::bench
