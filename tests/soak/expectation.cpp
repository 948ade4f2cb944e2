#include "expectation.h"

#include <algorithm>

namespace ksidle::soak {

Expectation::Expectation(std::vector<ValueRow> before)
    : m_expected(std::move(before)), m_undone(m_expected.size()) {}

void Expectation::Keep(std::size_t scheme, std::size_t value, DWORD number) {
    m_expected[scheme][value] = number;
}

void Expectation::Undo(std::size_t scheme, std::size_t value, DWORD number) {
    m_undone[scheme][value].push_back(number);
}

std::vector<Mismatch> Expectation::Compare(const std::vector<ValueRow>& after) const {
    std::vector<Mismatch> mismatches;
    for (std::size_t s = 0; s < m_expected.size(); ++s)
        for (std::size_t v = 0; v < kValueCount; ++v) {
            const DWORD expected = m_expected[s][v];
            const DWORD actual = after[s][v];
            if (actual == expected)
                continue;
            const std::vector<DWORD>& undone = m_undone[s][v];
            const bool wronglyKept =
                std::find(undone.begin(), undone.end(), actual) != undone.end();
            mismatches.push_back(Mismatch{s, v, expected, actual, wronglyKept});
        }
    return mismatches;
}

} // namespace ksidle::soak
