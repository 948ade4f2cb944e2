#include "option_parser.h"

#include "program_support.h"

namespace ksidle::tools {
namespace {

constexpr std::size_t kMaxDecimalDigits = 10;

} // namespace

bool SameWord(const std::wstring& text, const wchar_t* word, WordCase wordCase) {
    return wordCase == WordCase::Exact ? text == word : SameTextIgnoringCase(text, word);
}

std::optional<DWORD> ParseDecimal(const std::wstring& text, DWORD low, DWORD high) {
    if (text.empty() || text.size() > kMaxDecimalDigits)
        return std::nullopt;
    // Ten digits fit in 64 bits, so nothing wraps before the range check.
    unsigned long long value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

const std::wstring& ArgumentReader::Take() {
    const std::wstring& arg = m_args.at(m_next);
    ++m_next;
    return arg;
}

std::optional<std::wstring> ArgumentReader::TakeValue() {
    if (AtEnd())
        return std::nullopt;
    return Take();
}

std::optional<DWORD> ArgumentReader::TakeNumber(DWORD low, DWORD high) {
    const std::optional<std::wstring> text = TakeValue();
    return text ? ParseDecimal(*text, low, high) : std::nullopt;
}

} // namespace ksidle::tools
