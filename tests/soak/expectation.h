#pragma once

#include "machine.h"

#include <vector>

// What every scheme must hold after the last holder and a recovery: its values from before the
// first hold, with the edits that the rules keep, and never one of the edits that they undo.
namespace ksidle::soak {

struct Mismatch {
    std::size_t scheme = 0;
    std::size_t value = 0;
    DWORD expected = 0;
    DWORD actual = 0;
    bool wronglyKept = false; // actual is an edit that the rules undo; otherwise a value lost
};

class Expectation {
public:
    explicit Expectation(std::vector<ValueRow> before);

    void Keep(std::size_t scheme, std::size_t value, DWORD number);
    void Undo(std::size_t scheme, std::size_t value, DWORD number);

    DWORD Expected(std::size_t scheme, std::size_t value) const {
        return m_expected[scheme][value];
    }
    std::vector<Mismatch> Compare(const std::vector<ValueRow>& after) const;

private:
    std::vector<ValueRow> m_expected;
    std::vector<std::array<std::vector<DWORD>, kValueCount>> m_undone;
};

} // namespace ksidle::soak
