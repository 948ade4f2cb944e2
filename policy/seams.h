#pragma once

#include <windows.h>

// Points where tests stand in for the platform. The shipped module never changes them: every
// entry starts as the real function, and the trace observer starts empty, so traces go nowhere.
namespace ksidle {

struct PlatformSeams {
    BOOL(WINAPI* getSystemPowerStatus)(LPSYSTEM_POWER_STATUS) = ::GetSystemPowerStatus;
    HANDLE(WINAPI* createThread)
    (LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD,
     LPDWORD) = ::CreateThread;
    HANDLE(WINAPI* createEvent)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) = ::CreateEventW;
    // Loading of the power-policy library.
    HMODULE(WINAPI* loadLibraryEx)(LPCWSTR, HANDLE, DWORD) = ::LoadLibraryExW;
    // The monitor thread's pause on its stop event (not the join that stops the thread).
    DWORD(WINAPI* waitForSingleObject)(HANDLE, DWORD) = ::WaitForSingleObject;
    // Its pause on its stop event and its look-now event, while power notifications reach it.
    DWORD(WINAPI* waitForMultipleObjects)
    (DWORD, const HANDLE*, BOOL, DWORD) = ::WaitForMultipleObjects;
    // The configuration key's open, creation, reads and writes (closing is not watched).
    LSTATUS(WINAPI* regOpenKeyEx)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) = ::RegOpenKeyExW;
    LSTATUS(WINAPI* regCreateKeyEx)
    (HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY,
     LPDWORD) = ::RegCreateKeyExW;
    LSTATUS(WINAPI* regQueryValueEx)
    (HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) = ::RegQueryValueExW;
    LSTATUS(WINAPI* regSetValueEx)
    (HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) = ::RegSetValueExW;
    // The clock a recovery reads to keep the journal's lock no longer than a turn at a time.
    ULONGLONG(WINAPI* getTickCount64)() = ::GetTickCount64;
    // The Event Log as the reporter reaches it (eventlog/): the source's handle, the reports.
    HANDLE(WINAPI* registerEventSource)(LPCWSTR, LPCWSTR) = ::RegisterEventSourceW;
    BOOL(WINAPI* reportEvent)
    (HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID) = ::ReportEventW;
    BOOL(WINAPI* deregisterEventSource)(HANDLE) = ::DeregisterEventSource;
    void (*traceObserver)(const char* text) = nullptr;
    // Off: every hold behaves as if the journal could not be used.
    bool holdJournal = true;
    // The section of the count of give-backs (hold_journal.h); null: the one the user's
    // holders share. A test that compares every call of a hold keeps other programs' counts out.
    const wchar_t* giveBackCountName = nullptr;
};

PlatformSeams& Seams();

// Whether anyone watches the traces; without an observer no trace text needs composing.
bool TraceObserved();

// Puts every seam back to the real platform.
void ResetSeams();

} // namespace ksidle
