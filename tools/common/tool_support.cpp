#include "tool_support.h"

#include <shellapi.h>

namespace ksidle::tools {

HRESULT STDMETHODCALLTYPE AggregatingOuter::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    if (m_inner != nullptr)
        return m_inner->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE AggregatingOuter::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_references));
}

ULONG STDMETHODCALLTYPE AggregatingOuter::Release() {
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0) {
        IUnknown* const inner = m_inner;
        m_inner = nullptr;
        if (inner != nullptr)
            inner->Release(); // the plug-in goes with its outer object
        delete this;
    }
    return static_cast<ULONG>(left);
}

std::vector<std::wstring> CommandLineArguments() {
    std::vector<std::wstring> args;
    int argc = 0;
    const UniqueLocalMemory<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    for (int i = 1; argv && i < argc; ++i)
        args.emplace_back(argv.get()[i]);
    return args;
}

} // namespace ksidle::tools
