#include "linked_plugin.h"

#include "plugin_class.h"
#include "seams.h"

#include <objbase.h>

#include <cstdio>
#include <stdexcept>

namespace ksidle::bench {

ComPtr<tools::AggregatingOuter> CreateLinkedPlugin() {
    ComPtr<tools::AggregatingOuter> outer = tools::AggregatingOuter::Create();
    ComPtr<IClassFactory> factory;
    HRESULT hr = DllGetClassObject(CLSID_KsIdlePlugin, IID_IClassFactory, factory.put_void());
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(outer.get(), IID_IUnknown, outer->PutInner());
    if (FAILED(hr)) {
        char text[64];
        std::snprintf(text, sizeof text, "the linked plug-in code made no plug-in (0x%08lX)",
                      static_cast<unsigned long>(hr));
        throw std::runtime_error(text);
    }
    return outer;
}

JournalSwitch::JournalSwitch(bool on) : m_was(Seams().holdJournal) {
    Seams().holdJournal = on;
}

JournalSwitch::~JournalSwitch() {
    Seams().holdJournal = m_was;
}

} // namespace ksidle::bench
