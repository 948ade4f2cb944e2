#pragma once

// The simulated library's values of a scheme and the manager's records of them, converted by
// the settings table, never by position. The library keeps its own list of the settings; the
// tests index both by one number, so the list must be the table's.
#include "idle_setting_table.h"
#include "scheme_values.h"
#include "sim_client.h"
#include "sim_settings.h"

#include <cstddef>

namespace ksidle::test {

static_assert(sim::NamesTheseSettings(kIdleSettings),
              "the simulated library's settings (sim_settings.h) are not the settings table's");

inline ProcessorIdleSettings SettingsOf(const sim::Values& values) {
    ProcessorIdleSettings settings;
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        FieldOf(settings, static_cast<IdleSetting>(i)) = values[i];
    return settings;
}

inline sim::Values ValuesOf(const ProcessorIdleSettings& settings) {
    sim::Values values{};
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        values[i] = FieldOf(settings, static_cast<IdleSetting>(i));
    return values;
}

inline SchemeValues SchemeValuesOf(const sim::Values& ac, const sim::Values& dc) {
    return SchemeValues{SettingsOf(ac), SettingsOf(dc)};
}

// What the manager writes with an empty configuration key.
constexpr ProcessorIdleSettings kConfiguredSettings = ConfiguredDefaults();

// `settings` with one field changed.
inline ProcessorIdleSettings With(ProcessorIdleSettings settings, IdleSetting setting,
                                  DWORD value) {
    FieldOf(settings, setting) = value;
    return settings;
}

} // namespace ksidle::test
