// The module's own entry points. They share one file so that linking DllMain, which the run-time
// start-up needs, always brings the registration exports along.
#include "dll_entry.h"
#include "registration.h"

#include <windows.h>
#include <objbase.h>

// Nothing but the base classes' entry routine: no power work at load or unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DllEntryPoint(instance, reason, reserved);
}

STDAPI DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
