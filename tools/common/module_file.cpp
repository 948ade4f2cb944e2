#include "module_file.h"

#include "unique_resource.h"

#include <windows.h>

namespace ksidle::tools {
namespace {

constexpr bool kThis64Bit = sizeof(void*) == 8;

bool ReadAt(HANDLE file, LONG offset, void* data, DWORD size) {
    DWORD read = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, data, size, &read, nullptr) && read == size;
}

std::string OtherArchitecture(bool module64Bit) {
    return module64Bit
               ? "it is a 64-bit module, and this program is 32-bit: use the 64-bit ksidle-hold "
                 "(the x64 build) with it"
               : "it is a 32-bit module, and this program is 64-bit: use the 32-bit ksidle-hold "
                 "(the x86 build) with it";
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
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!ReadAt(file.get(), 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadAt(file.get(), dos.e_lfanew, &signature, sizeof signature) ||
        signature != IMAGE_NT_SIGNATURE ||
        !ReadAt(file.get(), dos.e_lfanew + static_cast<LONG>(sizeof signature), &header,
                sizeof header))
        return "the file is no DLL at all";
    if (header.Machine == IMAGE_FILE_MACHINE_AMD64 && !kThis64Bit)
        return OtherArchitecture(true);
    if (header.Machine == IMAGE_FILE_MACHINE_I386 && kThis64Bit)
        return OtherArchitecture(false);
    if ((header.Characteristics & IMAGE_FILE_DLL) == 0)
        return "it is a program, not a DLL";
    return {};
}

} // namespace ksidle::tools
