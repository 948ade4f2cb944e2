#pragma once

#include <windows.h>
#include <unknwn.h>

#include "tool_support.h"

#include <string>

// Creates plug-ins through the module's own entry point, the way the capture device's proxy
// filter gets them: as the inner object of an outer object of its own.
namespace ksidle::bench {

// Holds one reference on a COM object and drops it when asked or when it goes.
template <typename T> class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* object) : m_object(object) {}
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }

    T* operator->() const { return m_object; }
    T* Get() const { return m_object; }
    void Reset() {
        if (m_object == nullptr)
            return;
        T* const object = m_object;
        m_object = nullptr;
        object->Release();
    }

private:
    T* m_object = nullptr;
};

class PluginModule {
public:
    // Loads the module (ksidle.ax) by full path; throws when it or its entry point is missing.
    explicit PluginModule(const std::wstring& path);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // DllGetClassObject, then IClassFactory::CreateInstance with an outer object of ours. The
    // result is the outer object; dropping its last reference releases the plug-in.
    ComRef<IUnknown> CreateAggregatedPlugin() const;

private:
    HMODULE m_module = nullptr;
    HRESULT(STDAPICALLTYPE* m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
};

} // namespace ksidle::bench
