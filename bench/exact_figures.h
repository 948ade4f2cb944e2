#pragma once

#include "idle_setting_table.h"
#include "measurements.h"
#include "running_hold.h"

#include <string>
#include <vector>

// The figures that are counts rather than times, and must be what they are on any machine.
namespace ksidle::bench {

// An unchanged cycle reads the active scheme and enumerates the end (2 calls), and per scheme
// enumerates it and reads its AC and DC value of every setting.
constexpr int kCallsPerCycle = 2;
constexpr int kCallsPerScheme = 1 + 2 * static_cast<int>(kAlwaysHeldSettingCount);

struct WrongFigure {
    std::string figure; // which, and for how many schemes
    std::string expected;
    std::string found;
};

// The exact figures that differ from what they must be; none when all are right.
std::vector<WrongFigure> WrongExactFigures(const std::vector<Row>& rows,
                                           const RunningFigures& running);

} // namespace ksidle::bench
