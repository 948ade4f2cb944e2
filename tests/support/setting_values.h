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

// Whether a hold holds the setting without being configured for it: every setting but the
// opt-in ones.
constexpr bool HeldAlways(IdleSetting setting) {
    return !kIdleSettings[setting].optIn;
}

// What a hold configured for no opt-in setting leaves of `written` over `own`: `written` in the
// settings held always, `own` in the opt-in ones, which such a hold neither reads nor writes.
inline sim::Values HeldOver(const sim::Values& own, const sim::Values& written) {
    sim::Values values = own;
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        if (HeldAlways(static_cast<IdleSetting>(i)))
            values[i] = written[i];
    return values;
}
inline ProcessorIdleSettings HeldOver(const ProcessorIdleSettings& own,
                                      const ProcessorIdleSettings& written) {
    return SettingsOf(HeldOver(ValuesOf(own), ValuesOf(written)));
}

// The manager's record of `read` when no opt-in setting is configured: it never reads an opt-in
// value, so those fields keep their default-constructed value whatever the scheme has.
inline ProcessorIdleSettings Recorded(const ProcessorIdleSettings& read) {
    return HeldOver(ProcessorIdleSettings{}, read);
}

// `settings` with one field changed.
inline ProcessorIdleSettings With(ProcessorIdleSettings settings, IdleSetting setting,
                                  DWORD value) {
    FieldOf(settings, setting) = value;
    return settings;
}

} // namespace ksidle::test
