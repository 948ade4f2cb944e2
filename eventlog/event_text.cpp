#include "event_text.h"

#include "idle_settings.h"
#include "module_path.h"
#include "unique_resource.h"

namespace ksidle {
namespace {

std::wstring WidenedFrom(UINT codePage, const std::string& text) {
    const int n =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

} // namespace

std::wstring ThisProcessText() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        path = L"?";
    return path + L" (process " + std::to_wstring(GetCurrentProcessId()) + L")";
}

std::wstring SchemeText(const GUID& scheme, const std::string& friendlyName) {
    const std::wstring guid = Widened(GuidText(scheme));
    if (friendlyName.empty())
        return guid;
    return L"\"" + WidenedFrom(CP_ACP, friendlyName) + L"\" " + guid;
}

std::wstring ErrorText(DWORD error) {
    std::wstring text = std::to_wstring(error);
    UniqueLocalMemory<wchar_t> message;
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    message.reset(buffer);
    if (length == 0 || buffer == nullptr)
        return text;
    std::wstring said(buffer, length);
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L' '))
        said.pop_back();
    return said.empty() ? text : text + L" (" + said + L")";
}

std::wstring Widened(const std::string& text) {
    return WidenedFrom(CP_UTF8, text);
}

std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator) {
    std::wstring joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? L"" : separator) + parts[i];
    return joined;
}

} // namespace ksidle
