#include "aggregating_outer.h"

namespace ksidle::tools {

ComPtr<AggregatingOuter> AggregatingOuter::Create() {
    ComPtr<AggregatingOuter> outer;
    outer.attach(new AggregatingOuter);
    return outer;
}

HRESULT STDMETHODCALLTYPE AggregatingOuter::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    if (m_refused && IsEqualIID(iid, m_refused->iid))
        return m_refused->result;
    return m_inner ? m_inner->QueryInterface(iid, out) : E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AggregatingOuter::AddRef() {
    return static_cast<ULONG>(++m_references);
}

ULONG STDMETHODCALLTYPE AggregatingOuter::Release() {
    const LONG left = --m_references;
    if (left == 0) {
        ReleaseInner(); // the plug-in goes with its outer object
        delete this;
    }
    return static_cast<ULONG>(left);
}

LONG AggregatingOuter::References() const {
    return m_references.load();
}

} // namespace ksidle::tools
