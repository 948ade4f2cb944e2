#pragma once

#include "base_object.h"

#include <windows.h>
#include <unknwn.h>

// The inner face of an aggregatable object. Its first three slots line up with IUnknown, so the
// outer object can hold it as an IUnknown and reach the inner object's own counting.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Reference counting and aggregation. The owner is the outer object when aggregated, else this
// object's own non-delegating face; the delegating IUnknown of every derived interface goes to it.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(const wchar_t* name, IUnknown* outer);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;
    virtual ~CUnknown() = default;

    IUnknown* GetOwner() const { return m_pUnknown; }

private:
    IUnknown* NonDelegatingFace();

    IUnknown* const m_pUnknown;
    volatile LONG m_cRef = 0;
};

// Hands out `face` through `out` with one reference taken through the face itself.
HRESULT GetInterface(IUnknown* face, void** out);
