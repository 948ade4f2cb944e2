#include "plugin_host.h"

#include "plugin_class.h"
#include "proc_address.h"
#include "text.h"
#include "tool_support.h"

#include <new>
#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

using tools::HresultText;

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + " failed with " + HresultText(hr));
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
        throw std::runtime_error("cannot load the module " + Utf8(path) + " (error " +
                                 std::to_string(GetLastError()) + ")");
    m_getClassObject = ProcAddress<decltype(m_getClassObject)>(m_module, "DllGetClassObject");
    if (m_getClassObject == nullptr) {
        FreeLibrary(m_module);
        throw std::runtime_error("the module " + Utf8(path) + " exports no DllGetClassObject");
    }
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
