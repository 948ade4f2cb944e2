#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace ksidle {

// Owns one OS resource: a `Handle` that `Close` gives back, where `InvalidBits` (the handle's
// value as an integer) stands for none. Move-only; the handle goes back when the owner goes, is
// reset or is handed another one.
template <typename Handle, auto Close, std::intptr_t InvalidBits = 0> class UniqueResource {
public:
    UniqueResource() noexcept = default;
    explicit UniqueResource(Handle handle) noexcept : m_handle(handle) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : m_handle(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    static Handle invalid() noexcept { return reinterpret_cast<Handle>(InvalidBits); }

    Handle get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != invalid(); }

    // Gives back what is held and holds `handle` instead.
    void reset(Handle handle = invalid()) noexcept {
        const Handle old = std::exchange(m_handle, handle);
        if (old != invalid())
            Close(old);
    }
    // Hands the handle over to the caller, who then gives it back.
    [[nodiscard]] Handle release() noexcept { return std::exchange(m_handle, invalid()); }
    // For a call that hands out a handle through a pointer: what was held is given back first.
    Handle* put() noexcept {
        reset();
        return &m_handle;
    }

private:
    Handle m_handle = invalid();
};

using UniqueRegKey = UniqueResource<HKEY, &::RegCloseKey>;
using UniqueModule = UniqueResource<HMODULE, &::FreeLibrary>;
// Kernel objects: events, mutexes, threads, processes, pipes. Null stands for none, as the
// functions that make them report failure.
using UniqueHandle = UniqueResource<HANDLE, &::CloseHandle>;
// CreateFileW and the few others that report failure with INVALID_HANDLE_VALUE rather than null:
// a UniqueHandle would take that value for a handle, so they go into one of these.
using UniqueFileHandle = UniqueResource<HANDLE, &::CloseHandle, -1>;
// A view of a file mapping (a named memory section, say).
using UniqueMappedView = UniqueResource<void*, &::UnmapViewOfFile>;
// A mutex that this thread has waited for and owns: going gives it up again.
using MutexOwnership = UniqueResource<HANDLE, &::ReleaseMutex>;
// Memory that a function allocated with LocalAlloc for its caller.
template <typename T> using UniqueLocalMemory = UniqueResource<T*, &::LocalFree>;

} // namespace ksidle
