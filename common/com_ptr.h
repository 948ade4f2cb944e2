#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace ksidle {

// Holds one reference on a COM object. Copies take a reference of their own; moves hand it on.
template <typename T> class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a reference of its own on `object`.
    explicit ComPtr(T* object) noexcept : m_object(object) { AddRef(); }
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_object) {}
    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : m_object(other.detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    void reset() noexcept {
        if (T* const object = std::exchange(m_object, nullptr))
            object->Release();
    }
    // Releases what was held and takes over the reference that `object` came with.
    void attach(T* object) noexcept {
        reset();
        m_object = object;
    }
    // Hands the reference over to the caller, who then releases it.
    [[nodiscard]] T* detach() noexcept { return std::exchange(m_object, nullptr); }
    // For a call that hands out an interface pointer: what was held is released first.
    T** put() noexcept {
        reset();
        return &m_object;
    }
    // The same for the calls that take a void** (QueryInterface, CoCreateInstance, ...).
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Asks the held object for another of its interfaces; `out` holds what it answered.
    template <typename U> HRESULT query(REFIID iid, ComPtr<U>& out) const noexcept {
        ComPtr<U> answer;
        const HRESULT hr = m_object->QueryInterface(iid, answer.put_void());
        out = std::move(answer);
        return hr;
    }

    void swap(ComPtr& other) noexcept { std::swap(m_object, other.m_object); }

private:
    void AddRef() const noexcept {
        if (m_object != nullptr)
            m_object->AddRef();
    }

    T* m_object = nullptr;
};

} // namespace ksidle
