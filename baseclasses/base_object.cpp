#include "base_object.h"

volatile LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(const wchar_t* /*name*/) {
    InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject() {
    InterlockedDecrement(&m_cObjects);
}

LONG CBaseObject::ObjectsActive() {
    return InterlockedCompareExchange(&m_cObjects, 0, 0);
}
