#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// Files in the temporary folder while a test needs them.
namespace ksidle::test {

// A file of text, no module, named <name><this process's id>.ax, while it lives.
class TextFile {
public:
    explicit TextFile(const wchar_t* name);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
};

// Copies of files in a folder of their own, under names of their own, removed afterwards.
class FolderOfCopies {
public:
    // files: each source with the name of its copy.
    FolderOfCopies(const wchar_t* name, std::vector<std::pair<std::wstring, std::wstring>> files);
    ~FolderOfCopies();
    FolderOfCopies(const FolderOfCopies&) = delete;
    FolderOfCopies& operator=(const FolderOfCopies&) = delete;
    std::wstring Path(const std::wstring& name) const { return m_folder + L"\\" + name; }
    const std::wstring& Folder() const { return m_folder; }

private:
    std::wstring m_folder;
    std::vector<std::pair<std::wstring, std::wstring>> m_files; // source, name of the copy
};

} // namespace ksidle::test
