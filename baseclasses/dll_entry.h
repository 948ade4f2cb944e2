#pragma once

#include <windows.h>

// The module's instance handle, recorded at process attach (null in a program that links the
// classes directly, which then stands for the program's own file).
HINSTANCE ModuleInstance();

// What DllMain does for a module built on these classes.
BOOL WINAPI DllEntryPoint(HINSTANCE instance, ULONG reason, LPVOID reserved);

// DllGetClassObject and DllCanUnloadNow are declared by <objbase.h> and defined here.
