#pragma once

#include "combase.h"

#include <windows.h>

// The module's class table: one entry for each COM class it serves, with what makes its objects.

// Creates one object of a class with reference count 0; reports failure through `hr`.
using LPFNNewCOMObject = CUnknown*(CALLBACK*)(IUnknown* outer, HRESULT* hr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void(CALLBACK*)(BOOL loading, const CLSID* clsid);

// Filter-mapper registration data. This layer registers plain COM classes only, so the type is
// never defined and a table entry that carries it fails registration.
struct AMOVIESETUP_FILTER;

// One entry of the module's class table.
struct CFactoryTemplate {
    const wchar_t* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return IsEqualCLSID(clsid, *m_ClsID) != FALSE; }
};

// The class table; the module defines both.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
