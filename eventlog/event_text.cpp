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

std::wstring SchemeText(const GUID& scheme, const std::string& friendlyName) {
    const std::wstring guid = Widened(GuidText(scheme));
    if (friendlyName.empty())
        return guid;
    return L"\"" + Widened(friendlyName, CP_ACP) + L"\" " + guid;
}

std::wstring ErrorText(DWORD error) {
    const std::wstring said = SystemMessage(error);
    const std::wstring number = std::to_wstring(error);
    return said.empty() ? number : number + L" (" + said + L")";
}

std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator) {
    std::wstring joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
        joined += (i == 0 ? L"" : separator) + parts[i];
    return joined;
}

} // namespace ksidle
