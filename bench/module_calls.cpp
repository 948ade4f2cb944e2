#include "module_calls.h"

#include "import_table.h"
#include "seams.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ksidle::bench {
namespace {

std::atomic<DWORD> g_host[kCountedFunctionCount];
std::atomic<DWORD> g_others[kCountedFunctionCount];
ULONG_PTR g_originals[kCountedFunctionCount];
std::atomic<DWORD> g_hostThread{0};
std::atomic<bool> g_counting{false};

// Counts the call and makes it: the original's result and last error are the caller's.
template <std::size_t I, typename F> struct StandIn;
template <std::size_t I, typename R, typename... A> struct StandIn<I, R(WINAPI*)(A...)> {
    static R WINAPI Call(A... args) {
        ++(GetCurrentThreadId() == g_hostThread ? g_host : g_others)[I];
        return reinterpret_cast<R(WINAPI*)(A...)>(g_originals[I])(args...);
    }
};

struct CountedFunction {
    std::size_t index;
    const char* name;
    CallKind kind;
    ULONG_PTR original; // the function itself
    ULONG_PTR standIn;
};

template <std::size_t I, typename F>
CountedFunction Counted(const char* name, F function, CallKind kind) {
    return {I, name, kind, reinterpret_cast<ULONG_PTR>(function),
            reinterpret_cast<ULONG_PTR>(&StandIn<I, F>::Call)};
}

constexpr CallKind kRead = CallKind::Registry;
constexpr CallKind kWrite = CallKind::RegistryWrite;
constexpr CallKind kKernel = CallKind::Kernel;

const std::vector<CountedFunction>& Table() {
    static const std::vector<CountedFunction> table = {
        Counted<0>("RegOpenKeyExW", &::RegOpenKeyExW, kRead),
        Counted<1>("RegCreateKeyExW", &::RegCreateKeyExW, kWrite),
        Counted<2>("RegQueryValueExW", &::RegQueryValueExW, kRead),
        Counted<3>("RegGetValueW", &::RegGetValueW, kRead),
        Counted<4>("RegSetValueExW", &::RegSetValueExW, kWrite),
        Counted<5>("RegDeleteValueW", &::RegDeleteValueW, kWrite),
        Counted<6>("RegDeleteKeyValueW", &::RegDeleteKeyValueW, kWrite),
        Counted<7>("RegDeleteKeyW", &::RegDeleteKeyW, kWrite),
        Counted<8>("RegDeleteKeyExW", &::RegDeleteKeyExW, kWrite),
        Counted<9>("RegDeleteTreeW", &::RegDeleteTreeW, kWrite),
        Counted<10>("RegEnumKeyExW", &::RegEnumKeyExW, kRead),
        Counted<11>("RegEnumValueW", &::RegEnumValueW, kRead),
        Counted<12>("RegQueryInfoKeyW", &::RegQueryInfoKeyW, kRead),
        Counted<13>("RegFlushKey", &::RegFlushKey, kWrite),
        Counted<14>("RegCloseKey", &::RegCloseKey, kRead),
        Counted<15>("CreateEventW", &::CreateEventW, kKernel),
        Counted<16>("CreateEventA", &::CreateEventA, kKernel),
        Counted<17>("OpenEventW", &::OpenEventW, kKernel),
        Counted<18>("SetEvent", &::SetEvent, kKernel),
        Counted<19>("ResetEvent", &::ResetEvent, kKernel),
        Counted<20>("CreateMutexW", &::CreateMutexW, kKernel),
        Counted<21>("OpenMutexW", &::OpenMutexW, kKernel),
        Counted<22>("ReleaseMutex", &::ReleaseMutex, kKernel),
        Counted<23>("CreateSemaphoreA", &::CreateSemaphoreA, kKernel),
        Counted<24>("CreateSemaphoreW", &::CreateSemaphoreW, kKernel),
        Counted<25>("ReleaseSemaphore", &::ReleaseSemaphore, kKernel),
        Counted<26>("WaitForSingleObject", &::WaitForSingleObject, kKernel),
        Counted<27>("WaitForMultipleObjects", &::WaitForMultipleObjects, kKernel),
        Counted<28>("CreateFileMappingW", &::CreateFileMappingW, kKernel),
        Counted<29>("OpenFileMappingW", &::OpenFileMappingW, kKernel),
        Counted<30>("MapViewOfFile", &::MapViewOfFile, kKernel),
        Counted<31>("UnmapViewOfFile", &::UnmapViewOfFile, kKernel),
        Counted<32>("CreateThread", &::CreateThread, kKernel),
        Counted<33>("ResumeThread", &::ResumeThread, kKernel),
        Counted<34>("SuspendThread", &::SuspendThread, kKernel),
        Counted<35>("SetThreadPriority", &::SetThreadPriority, kKernel),
        Counted<36>("OpenProcess", &::OpenProcess, kKernel),
        Counted<37>("GetProcessTimes", &::GetProcessTimes, kKernel),
        Counted<38>("GetExitCodeProcess", &::GetExitCodeProcess, kKernel),
        Counted<39>("DuplicateHandle", &::DuplicateHandle, kKernel),
        Counted<40>("GetHandleInformation", &::GetHandleInformation, kKernel),
        Counted<41>("CloseHandle", &::CloseHandle, kKernel),
    };
    return table;
}

// The table's own check: each entry counts in the place it names.
void RequireWellFormedTable() {
    const std::vector<CountedFunction>& table = Table();
    if (table.size() != kCountedFunctionCount)
        throw std::logic_error("the counted functions' table has a wrong length");
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].index != i)
            throw std::logic_error(std::string("the counted function ") + table[i].name +
                                   " is out of place");
}

const CountedFunction& Named(const char* name) {
    for (const CountedFunction& f : Table())
        if (std::string(f.name) == name)
            return f;
    throw std::logic_error(std::string("not a counted function: ") + name);
}

struct PatchedSlot {
    ULONG_PTR* slot;
    ULONG_PTR old;
};
std::vector<PatchedSlot> g_patched;

// The seams through which the module calls the platform, each pointed at its function's
// stand-in; what they held before, put back afterwards.
std::vector<std::function<void()>> g_seamRestores;

template <typename F> void Redirect(F& seam, const char* name) {
    g_seamRestores.push_back([&seam, before = seam] { seam = before; });
    seam = reinterpret_cast<F>(Named(name).standIn);
}

void RedirectSeams() {
    PlatformSeams& seams = Seams();
    Redirect(seams.createThread, "CreateThread");
    Redirect(seams.createEvent, "CreateEventW");
    Redirect(seams.waitForSingleObject, "WaitForSingleObject");
    Redirect(seams.waitForMultipleObjects, "WaitForMultipleObjects");
    Redirect(seams.regOpenKeyEx, "RegOpenKeyExW");
    Redirect(seams.regCreateKeyEx, "RegCreateKeyExW");
    Redirect(seams.regQueryValueEx, "RegQueryValueExW");
    Redirect(seams.regSetValueEx, "RegSetValueExW");
}

void RestoreSeams() {
    for (const std::function<void()>& restore : g_seamRestores)
        restore();
    g_seamRestores.clear();
}

void RestoreSlots() {
    for (const PatchedSlot& patched : g_patched) {
        ULONG_PTR ignored = 0;
        ExchangeSlot(patched.slot, patched.old, ignored);
    }
    g_patched.clear();
}

ModuleCalls Read(const std::atomic<DWORD> (&counts)[kCountedFunctionCount]) {
    ModuleCalls calls;
    for (std::size_t i = 0; i < kCountedFunctionCount; ++i)
        calls.byFunction[i] = counts[i];
    return calls;
}

DWORD Sum(const ModuleCalls& calls, bool (*counts)(CallKind)) {
    DWORD sum = 0;
    for (const CountedFunction& f : Table())
        if (counts(f.kind))
            sum += calls.byFunction[f.index];
    return sum;
}

} // namespace

DWORD ModuleCalls::Registry() const {
    return Sum(*this, [](CallKind kind) { return kind != CallKind::Kernel; });
}

DWORD ModuleCalls::RegistryWrites() const {
    return Sum(*this, [](CallKind kind) { return kind == CallKind::RegistryWrite; });
}

DWORD ModuleCalls::Kernel() const {
    return Sum(*this, [](CallKind kind) { return kind == CallKind::Kernel; });
}

std::string ModuleCalls::Detail() const {
    std::string detail;
    for (const CountedFunction& f : Table()) {
        if (byFunction[f.index] == 0)
            continue;
        if (!detail.empty())
            detail += ", ";
        detail += std::string(f.name) + " " + std::to_string(byFunction[f.index]);
    }
    return detail.empty() ? "none" : detail;
}

ModuleCalls operator-(const ModuleCalls& later, const ModuleCalls& earlier) {
    ModuleCalls difference;
    for (std::size_t i = 0; i < kCountedFunctionCount; ++i)
        difference.byFunction[i] = later.byFunction[i] - earlier.byFunction[i];
    return difference;
}

bool operator==(const ModuleCalls& a, const ModuleCalls& b) {
    return a.byFunction == b.byFunction;
}

ModuleCallCounter::ModuleCallCounter() {
    // Builds the table first, with the functions' own addresses: once a slot points at a
    // stand-in, the address would be the stand-in's.
    RequireWellFormedTable();
    if (g_counting.exchange(true))
        throw std::logic_error("the module's calls are being counted already");
    for (std::size_t i = 0; i < kCountedFunctionCount; ++i) {
        g_host[i] = 0;
        g_others[i] = 0;
    }
    g_hostThread = GetCurrentThreadId();
    const HMODULE program = GetModuleHandleW(nullptr);
    for (const CountedFunction& f : Table()) {
        g_originals[f.index] = f.original;
        ULONG_PTR* const slot = ImportSlot(program, f.name);
        if (slot == nullptr)
            continue; // the program never calls it
        PatchedSlot patched{slot, 0};
        if (!ExchangeSlot(slot, f.standIn, patched.old)) {
            RestoreSlots();
            g_counting = false;
            throw std::runtime_error("cannot make the import table writable");
        }
        g_originals[f.index] = patched.old;
        g_patched.push_back(patched);
    }
    RedirectSeams();
}

ModuleCallCounter::~ModuleCallCounter() {
    RestoreSeams();
    RestoreSlots();
    g_counting = false;
}

ModuleCalls ModuleCallCounter::Host() const {
    return Read(g_host);
}

ModuleCalls ModuleCallCounter::Others() const {
    return Read(g_others);
}

std::string CountedFunctions(CallKind kind) {
    std::string names;
    for (const CountedFunction& f : Table()) {
        if (f.kind != kind)
            continue;
        if (!names.empty())
            names += ", ";
        names += f.name;
    }
    return names;
}

} // namespace ksidle::bench
