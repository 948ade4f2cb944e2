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
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
        LocalFree(argv);
    }
    return args;
}

std::wstring ProgramFolderFile(const wchar_t* name) {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length < path.size() ? length : 0);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

} // namespace ksidle::tools
