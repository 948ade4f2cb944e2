#include "combase.h"

CUnknown::CUnknown(const wchar_t* name, IUnknown* outer)
    : CBaseObject(name), m_pUnknown(outer != nullptr ? outer : NonDelegatingFace()) {}

IUnknown* CUnknown::NonDelegatingFace() {
    // The slots of INonDelegatingUnknown are those of IUnknown, so callers holding this pointer
    // as an IUnknown reach the non-delegating methods.
    return reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this));
}

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = NonDelegatingFace();
        NonDelegatingAddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    const LONG refs = InterlockedDecrement(&m_cRef);
    if (refs == 0) {
        // A destructor that takes and drops a reference of its own must not delete twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(refs);
}

HRESULT GetInterface(IUnknown* face, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = face;
    face->AddRef();
    return S_OK;
}
