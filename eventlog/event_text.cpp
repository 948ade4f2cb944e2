#include "event_text.h"

#include "idle_settings.h"
#include "module_path.h"

namespace ksidle {

std::wstring ThisProcessText() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        path = L"?";
    return path + L" (process " + std::to_wstring(GetCurrentProcessId()) + L")";
}

std::wstring SchemeText(const GUID& scheme, const std::wstring& name) {
    const std::wstring guid = Widened(GuidText(scheme));
    return name.empty() ? guid : name + L" " + guid;
}

std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator) {
    std::wstring joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? L"" : separator) + parts[i];
    return joined;
}

} // namespace ksidle
