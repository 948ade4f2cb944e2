#include "module_file.h"

#include "plugin_class.h"
#include "text.h"
#include "unique_resource.h"

#include <windows.h>

#include <optional>
#include <vector>

namespace ksidle::tools {
namespace {

constexpr bool kThis64Bit = sizeof(void*) == 8;

bool ReadAt(HANDLE file, LONG offset, void* data, DWORD size) {
    DWORD read = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, data, size, &read, nullptr) && read == size;
}

// The file's image header; nothing for a file that is no image.
std::optional<IMAGE_FILE_HEADER> ImageHeader(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!file || !ReadAt(file.get(), 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadAt(file.get(), dos.e_lfanew, &signature, sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE ||
        !ReadAt(file.get(), dos.e_lfanew + static_cast<LONG>(sizeof signature), &header,
                sizeof header))
        return std::nullopt;
    return header;
}

WORD MachineOf(bool is64Bit) {
    return is64Bit ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The module the class is registered with in the registry view of the other architecture.
std::optional<std::wstring> OtherViewModule() {
    wchar_t clsid[40] = {};
    StringFromGUID2(CLSID_KsIdlePlugin, clsid, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    UniqueRegKey server;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0,
                      KEY_QUERY_VALUE | (kThis64Bit ? KEY_WOW64_32KEY : KEY_WOW64_64KEY),
                      server.put()) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    DWORD size = sizeof path;
    if (RegGetValueW(server.get(), nullptr, nullptr, RRF_RT_REG_SZ, nullptr, path, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(path);
}

// The ksidle-hold of the module's architecture where one can be found: beside the module (as
// the package installs them, and as a build leaves them), or beside the module the class is
// registered with in that architecture's registry view.
std::optional<std::wstring> HoldProgramFor(const std::wstring& module, bool module64Bit) {
    std::vector<std::wstring> folders = {FolderOf(module)};
    if (const std::optional<std::wstring> registered = OtherViewModule())
        folders.push_back(FolderOf(*registered));
    for (const std::wstring& folder : folders) {
        if (folder.empty())
            continue;
        const std::wstring program = folder + L"\\ksidle-hold.exe";
        const std::optional<IMAGE_FILE_HEADER> header = ImageHeader(program);
        if (header && header->Machine == MachineOf(module64Bit))
            return program;
    }
    return std::nullopt;
}

std::string OtherArchitecture(const std::wstring& module, bool module64Bit) {
    const std::string bits = module64Bit ? "64" : "32";
    const std::string mine = module64Bit ? "32" : "64";
    const std::optional<std::wstring> program = HoldProgramFor(module, module64Bit);
    const std::string which = program       ? ", " + Utf8(*program) + ","
                              : module64Bit ? " (the x64 build)"
                                            : " (the x86 build)";
    return "it is a " + bits + "-bit module, and this program is " + mine + "-bit: use the " +
           bits + "-bit ksidle-hold" + which + " with it";
}

} // namespace

std::string LoadFailureCause(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "there is no file at that path";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "it is a folder, not a module: name the ksidle.ax in it";
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return "the file cannot be read";
    const std::optional<IMAGE_FILE_HEADER> header = ImageHeader(path);
    if (!header)
        return "the file is no DLL at all";
    if (header->Machine == IMAGE_FILE_MACHINE_AMD64 && !kThis64Bit)
        return OtherArchitecture(path, true);
    if (header->Machine == IMAGE_FILE_MACHINE_I386 && kThis64Bit)
        return OtherArchitecture(path, false);
    if ((header->Characteristics & IMAGE_FILE_DLL) == 0)
        return "it is a program, not a DLL";
    return {};
}

} // namespace ksidle::tools
