#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>

// Counts the module's calls that each cost a request to the wineserver under Wine (and a
// system call on Windows): its registry calls, and its kernel calls of waits, events, mutexes,
// semaphores, file mappings, threads, processes and handles. Unlike a time, a count does not
// move with the machine's state. The module's code is linked into this program: its direct
// calls go through the program's import table, its calls through the seams through the seams,
// and the counter points both at counting stand-ins while it lives.
namespace ksidle::bench {

enum class CallKind {
    Registry,      // reads, opens, closes
    RegistryWrite, // creations, writes, removals and flushes of keys and values
    Kernel,
};

constexpr std::size_t kCountedFunctionCount = 42;

struct ModuleCalls {
    std::array<DWORD, kCountedFunctionCount> byFunction{};

    DWORD Registry() const; // writes included
    DWORD RegistryWrites() const;
    DWORD Kernel() const;
    // "RegOpenKeyExW 3, CloseHandle 2": the functions called, in the table's order.
    std::string Detail() const;
};

ModuleCalls operator-(const ModuleCalls& later, const ModuleCalls& earlier);
bool operator==(const ModuleCalls& a, const ModuleCalls& b);

// One counter at a time; throws std::runtime_error when one is counting already or the import
// table cannot be changed.
class ModuleCallCounter {
public:
    ModuleCallCounter();
    ~ModuleCallCounter();
    ModuleCallCounter(const ModuleCallCounter&) = delete;
    ModuleCallCounter& operator=(const ModuleCallCounter&) = delete;

    // Calls so far on the thread that made the counter (the host's), and on every other one
    // (the module's own threads).
    ModuleCalls Host() const;
    ModuleCalls Others() const;
};

// The names of the counted functions of one kind, comma-separated.
std::string CountedFunctions(CallKind kind);

} // namespace ksidle::bench
