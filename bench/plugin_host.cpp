#include "plugin_host.h"

#include "class_table.h"
#include "tool_support.h"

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

ComRef<IUnknown> CreateAggregated(IClassFactory& factory) {
    ComRef<IUnknown> outer(tools::AggregatingOuter::Create());
    auto* const self = static_cast<tools::AggregatingOuter*>(outer.Get());
    IUnknown* inner = nullptr;
    Check(factory.CreateInstance(self, IID_IUnknown, reinterpret_cast<void**>(&inner)),
          "IClassFactory::CreateInstance");
    self->Attach(inner);
    return outer;
}

} // namespace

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
    return CreateAggregated(*factory);
}

} // namespace ksidle::bench
