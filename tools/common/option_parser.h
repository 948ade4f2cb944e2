#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The command-line reading the programs here share. It finds words and takes values; each
// program words its own messages, so none of them changes when another one does.
namespace ksidle::tools {

enum class WordCase { Exact, Ignored };

bool SameWord(const std::wstring& text, const wchar_t* word, WordCase wordCase);

// The entry of `table` whose `word` is `text`, or null: options ("--seconds") and commands
// ("set") alike, whatever else an entry carries.
template <typename Entry, std::size_t N>
const Entry* FindWord(const Entry (&table)[N], const std::wstring& text, WordCase wordCase) {
    for (const Entry& entry : table) {
        if (SameWord(text, entry.word, wordCase))
            return &entry;
    }
    return nullptr;
}

// A whole decimal number of at most ten digits within [low, high], and nothing else.
std::optional<DWORD> ParseDecimal(const std::wstring& text, DWORD low, DWORD high);

// Takes the arguments one by one, front to back.
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::wstring>& args) : m_args(args) {}
    ArgumentReader(std::vector<std::wstring>&&) = delete; // it keeps a reference

    bool AtEnd() const { return m_next == m_args.size(); }
    std::size_t Left() const { return m_args.size() - m_next; }

    // The next argument; throws std::out_of_range at the end.
    const std::wstring& Take();
    // The value after an option: none at the end.
    std::optional<std::wstring> TakeValue();
    // The value after an option as a whole number within [low, high]: none at the end or when it
    // is anything else (it is taken all the same).
    std::optional<DWORD> TakeNumber(DWORD low, DWORD high);

private:
    const std::vector<std::wstring>& m_args;
    std::size_t m_next = 0;
};

} // namespace ksidle::tools
