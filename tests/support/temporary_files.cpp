#include "temporary_files.h"

#include "text.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

namespace ksidle::test {
namespace {

std::wstring TemporaryFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return temp;
}

} // namespace

TextFile::TextFile(const wchar_t* name) {
    m_path = TemporaryFolder() + name + std::to_wstring(GetCurrentProcessId()) + L".ax";
    const UniqueFileHandle file(CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const char content[] = "this is no module\r\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file.get(), content, sizeof content - 1, &written, nullptr));
}

TextFile::~TextFile() {
    DeleteFileW(m_path.c_str());
}

FolderOfCopies::FolderOfCopies(const wchar_t* name,
                               std::vector<std::pair<std::wstring, std::wstring>> files)
    : m_files(std::move(files)) {
    m_folder = TemporaryFolder() + name + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(m_folder.c_str(), nullptr);
    for (const auto& [source, copy] : m_files)
        EXPECT_TRUE(CopyFileW(source.c_str(), Path(copy).c_str(), FALSE)) << Utf8(source);
}

FolderOfCopies::~FolderOfCopies() {
    for (const auto& [source, copy] : m_files)
        DeleteFileW(Path(copy).c_str());
    RemoveDirectoryW(m_folder.c_str());
}

} // namespace ksidle::test
