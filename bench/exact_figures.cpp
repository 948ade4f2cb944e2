#include "exact_figures.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace ksidle::bench {
namespace {

double CallsPerUnchangedCycle(int schemes) {
    return kCallsPerCycle + kCallsPerScheme * schemes;
}

std::string Text(double value) {
    char text[32];
    if (value == std::floor(value))
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

class Checks {
public:
    void Expect(const std::string& figure, double expected, double found) {
        if (found != expected)
            m_wrong.push_back({figure, Text(expected), Text(found)});
    }
    std::vector<WrongFigure> Wrong() && { return std::move(m_wrong); }

private:
    std::vector<WrongFigure> m_wrong;
};

} // namespace

std::vector<WrongFigure> WrongExactFigures(const std::vector<Row>& rows,
                                           const RunningFigures& running) {
    Checks checks;
    for (const Row& row : rows) {
        const std::string at = ", " + std::to_string(row.schemes) + " schemes";
        const double calls = CallsPerUnchangedCycle(row.schemes);
        checks.Expect("power-policy calls per unchanged cycle" + at, calls, row.callsPerCycle);
        checks.Expect("power-policy writes per unchanged cycle" + at, 0, row.writesPerCycle);
        checks.Expect("registry writes per unchanged cycle" + at, 0, row.registryWritesPerCycle);
        checks.Expect("power-policy calls of an unchanged cycle on the module's thread" + at, calls,
                      row.freshCyclePowerCalls);
        checks.Expect("power-policy writes of an unchanged cycle on the module's thread" + at, 0,
                      row.freshCyclePowerWrites);
        checks.Expect("registry writes of an unchanged cycle on the module's thread" + at, 0,
                      row.freshCycle.RegistryWrites());
    }
    checks.Expect("power-policy calls of creations and releases without a Run", 0,
                  running.callsWithoutRun);
    checks.Expect("power-policy writes of creations and releases without a Run", 0,
                  running.writesWithoutRun);
    return std::move(checks).Wrong();
}

} // namespace ksidle::bench
