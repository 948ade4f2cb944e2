#include "program_support.h"

#include "module_path.h"
#include "text.h"

#include <shellapi.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace ksidle::tools {
std::vector<std::wstring> CommandLineArguments() {
    std::vector<std::wstring> args;
    int argc = 0;
    const UniqueLocalMemory<wchar_t*> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    for (int i = 1; argv && i < argc; ++i)
        args.emplace_back(argv.get()[i]);
    return args;
}

std::string PrintableAscii(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text)
        out += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return out;
}

std::string HresultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::string SystemText(DWORD code, const std::wstring& insert) {
    return Utf8(SystemClause(code, insert));
}

std::string ErrorCodeText(DWORD code) {
    return Utf8(SystemErrorText(code));
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string ProgramVersion() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<BYTE> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof *fixed)
        return {};
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS));
}

namespace {

bool LeadsSomewhere(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The starter's console, opened once for both streams; null when it has none.
HANDLE StarterConsole() {
    static const UniqueFileHandle console = [] {
        // ERROR_ACCESS_DENIED: attached already (Wine attaches a windowless program to its
        // starter's console by itself).
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
            return UniqueFileHandle();
        return UniqueFileHandle(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    }();
    return console ? console.get() : nullptr;
}

} // namespace

HANDLE StarterHandle(StarterStream stream) {
    const HANDLE given =
        GetStdHandle(stream == StarterStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    return LeadsSomewhere(given) ? given : StarterConsole();
}

void WriteToStarter(StarterStream stream, const std::string& text) {
    const HANDLE handle = StarterHandle(stream);
    DWORD written = 0;
    if (handle != nullptr)
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

PredefinedKeyOverride::PredefinedKeyOverride(HKEY predefined, std::wstring path)
    : m_predefined(predefined), m_path(std::move(path)) {
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str()); // left by an earlier process of this id
    const char* call = "RegCreateKeyExW";
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, m_root.put(), nullptr);
    if (status == ERROR_SUCCESS) {
        call = "RegOverridePredefKey";
        status = RegOverridePredefKey(m_predefined, m_root.get());
    }
    if (status != ERROR_SUCCESS) {
        // The destructor does not run for a constructor that throws.
        Discard();
        throw std::runtime_error(std::string(call) + " failed with error " +
                                 std::to_string(status) + " for HKEY_CURRENT_USER\\" +
                                 Utf8(m_path) + "; the predefined key is not overridden");
    }
    m_overridden = true;
}

PredefinedKeyOverride::~PredefinedKeyOverride() {
    Restore();
    Discard();
}

LONG PredefinedKeyOverride::Restore() {
    if (!m_overridden)
        return ERROR_SUCCESS;
    m_overridden = false;
    return RegOverridePredefKey(m_predefined, nullptr);
}

void PredefinedKeyOverride::Discard() {
    m_root.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
}

UniqueHandle NewEvent(bool manualReset) {
    UniqueHandle event(CreateEventW(nullptr, manualReset, FALSE, nullptr));
    if (!event)
        throw std::runtime_error("CreateEventW failed (error " + std::to_string(GetLastError()) +
                                 ")");
    return event;
}

} // namespace ksidle::tools
