#pragma once

#include <windows.h>

// Counts the module's live objects, which DllCanUnloadNow consults.
class CBaseObject {
public:
    // The name only labels the object where it is created; nothing reads it, so none is kept.
    explicit CBaseObject(const wchar_t* name);
    ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static LONG ObjectsActive();

private:
    static volatile LONG m_cObjects;
};
