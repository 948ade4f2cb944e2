#include "registry_writes.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

using SetValue = decltype(&::RegSetValueExW);
using DeleteValue = decltype(&::RegDeleteValueW);

std::atomic<DWORD> g_writes{0};
SetValue g_setValue = nullptr;
DeleteValue g_deleteValue = nullptr;
ULONG_PTR* g_setSlot = nullptr;
ULONG_PTR* g_deleteSlot = nullptr;

LSTATUS WINAPI CountedSetValue(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size) {
    ++g_writes;
    return g_setValue(key, name, reserved, type, data, size);
}

LSTATUS WINAPI CountedDeleteValue(HKEY key, LPCWSTR name) {
    ++g_writes;
    return g_deleteValue(key, name);
}

// The import table slot through which this program calls `name`; null when it has none.
ULONG_PTR* ImportSlot(const char* name) {
    auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        if (module->OriginalFirstThunk == 0)
            continue; // no names to match
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
                return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Writes `value` into the slot and hands back what was there; false when the slot cannot be
// made writable.
bool Exchange(ULONG_PTR* slot, ULONG_PTR value, ULONG_PTR& old) {
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return false;
    old = *slot;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}

template <typename Function> ULONG_PTR Address(Function function) {
    return reinterpret_cast<ULONG_PTR>(function);
}

template <typename Function> Function As(ULONG_PTR address) {
    return reinterpret_cast<Function>(address);
}

ULONG_PTR* RequiredSlot(const char* name) {
    ULONG_PTR* const slot = ImportSlot(name);
    if (slot == nullptr)
        throw std::runtime_error(std::string("this program does not import ") + name);
    return slot;
}

} // namespace

RegistryWriteCounter::RegistryWriteCounter() {
    g_setSlot = RequiredSlot("RegSetValueExW");
    g_deleteSlot = RequiredSlot("RegDeleteValueW");
    // The originals are in place before any call can reach a stand-in.
    g_setValue = As<SetValue>(*g_setSlot);
    g_deleteValue = As<DeleteValue>(*g_deleteSlot);
    ULONG_PTR old = 0;
    if (!Exchange(g_setSlot, Address(&CountedSetValue), old))
        throw std::runtime_error("cannot make the import table writable");
    if (!Exchange(g_deleteSlot, Address(&CountedDeleteValue), old)) {
        Exchange(g_setSlot, Address(g_setValue), old);
        throw std::runtime_error("cannot make the import table writable");
    }
    g_writes = 0;
}

RegistryWriteCounter::~RegistryWriteCounter() {
    ULONG_PTR old = 0;
    Exchange(g_setSlot, Address(g_setValue), old);
    Exchange(g_deleteSlot, Address(g_deleteValue), old);
}

DWORD RegistryWriteCounter::Count() const {
    return g_writes;
}

void RegistryWriteCounter::Clear() {
    g_writes = 0;
}

} // namespace ksidle::bench
