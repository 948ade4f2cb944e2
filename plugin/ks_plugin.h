#pragma once

#include "combase.h"

#include <windows.h>
#include <strmif.h>

class PwrManagerTool;

// The plug-in that a capture device's proxy filter aggregates. It carries no data; its life ties
// the process-wide power manager to the plug-ins: the first one starts it, the last one stops it.
class CKsPlugin final : public CUnknown, public IDistributorNotify {
public:
    // The class table's create function: a new plug-in with reference count 0, or null with
    // E_OUTOFMEMORY in `hr` when it or the power manager cannot be had.
    static CUnknown* WINAPI CreateInstance(IUnknown* outer, HRESULT* hr);

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    // The IDistributorNotify face's IUnknown goes to the owner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // By default monitoring runs for the plug-in's whole life, whatever the graph's state. A
    // process configured to hold only while a plug-in runs holds from a Run to a delay after the
    // last Stop or Pause; the notifications then only signal and return at once.
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE NotifyGraphChange() override;

private:
    CKsPlugin(IUnknown* outer, HRESULT* hr);
    ~CKsPlugin() override;

    // Whether this plug-in runs, for a process that holds only while one runs; changed under
    // that hold's own lock.
    bool m_running = false;
};

// The process's one power manager, while any plug-in lives, and the number of live plug-ins.
// Only plug-in construction and destruction touch them, under one process-wide lock. A process
// that holds only while a plug-in runs has no manager here: its running plug-ins' hold has them.
// Nor has a process whose program the program lists leave out: its plug-ins hold nothing.
extern PwrManagerTool* g_pPwrManagerTool;
extern LONG g_cPlugins;
