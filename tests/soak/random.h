#pragma once

#include <cstdint>

// A small seeded generator (splitmix64) whose sequence is the same with every compiler and
// library, so that a seed names one run everywhere.
namespace ksidle::soak {

class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // From lowest to highest, both included.
    std::uint32_t Between(std::uint32_t lowest, std::uint32_t highest) {
        return lowest + static_cast<std::uint32_t>(Next() % (std::uint64_t{highest} - lowest + 1));
    }

    // 0 to count - 1; count must not be 0.
    std::size_t Below(std::size_t count) { return static_cast<std::size_t>(Next() % count); }

    bool Chance(std::uint32_t percent) { return Between(1, 100) <= percent; }

private:
    std::uint64_t m_state;
};

} // namespace ksidle::soak
