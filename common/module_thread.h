#pragma once

#include "module_path.h"
#include "unique_resource.h"

#include <windows.h>

// A thread that runs the module's code after whoever started it may have let the module go (a
// host's last release, say). It holds a reference of its own to the module from before it starts
// to its very end, and gives it back in FreeLibraryAndExitThread, which does not return into a
// module that may be unloaded as the reference goes. Whoever waits for such a thread waits for an
// event that it sets before its end, never for the end itself: a thread ends only with the loader
// lock, which a host that releases from its DllMain holds.
namespace ksidle {

// CreateThread's own type, so that a test may stand in for it.
using ThreadCreation = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE,
                                       LPVOID, DWORD, LPDWORD);

class ModuleThread {
public:
    // Starts routine(parameter) on a thread that create makes (no security attributes, the
    // default stack, no flags), holding a reference to the module that holds routine; routine
    // ends with End. The thread's handle, which the caller may close at once; none when no thread
    // started: then the reference is given back at once, and GetLastError still tells why.
    static UniqueHandle Start(LPTHREAD_START_ROUTINE routine, LPVOID parameter,
                              ThreadCreation create = &::CreateThread) {
        const HMODULE module = ReferenceModuleAt(AddressOf(routine));
        if (module == nullptr)
            return UniqueHandle();
        UniqueHandle thread(create(nullptr, 0, routine, parameter, 0, nullptr));
        if (!thread) {
            const DWORD error = GetLastError();
            FreeLibrary(module);
            SetLastError(error);
        }
        return thread;
    }

    // The last call of a routine that Start started, in place of its return.
    [[noreturn]] static void End(LPTHREAD_START_ROUTINE routine, DWORD exitCode = 0) {
        // The module is the one Start took the reference to; this look takes none of its own.
        HMODULE module = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(AddressOf(routine)), &module))
            FreeLibraryAndExitThread(module, exitCode);
        ExitThread(exitCode); // the module stays loaded: safe, if never unloaded
    }

private:
    static const void* AddressOf(LPTHREAD_START_ROUTINE routine) {
        return reinterpret_cast<const void*>(routine);
    }
};

} // namespace ksidle
