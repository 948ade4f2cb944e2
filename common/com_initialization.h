#pragma once

#include <windows.h>
#include <objbase.h>

namespace ksidle {

// COM on this thread, in `model`, for the owner's lifetime. It uninitialises only what its own
// initialisation counted: a thread that already runs in another model (RPC_E_CHANGED_MODE) is
// left as it was found.
class ComInitialization {
public:
    explicit ComInitialization(DWORD model) noexcept : m_result(CoInitializeEx(nullptr, model)) {}
    ~ComInitialization() {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    HRESULT result() const noexcept { return m_result; }

private:
    HRESULT m_result;
};

} // namespace ksidle
