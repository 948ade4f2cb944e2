#include "machine_dump.h"

#include "hold_program.h"

#include "idle_setting_table.h"
#include "simpower_args.h"
#include "sim_client.h"
#include "standard_schemes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <thread>

namespace ksidle::simmachine {

std::string DumpLines(const std::string& dump, const std::string& start) {
    std::string lines;
    for (const std::string& line : LinesOf(dump))
        if (line.rfind(start, 0) == 0)
            lines += line + "\n";
    return lines;
}

std::string HeldLines(const char* scheme, const std::string& start) {
    const sim::StandardScheme* own = nullptr;
    for (const sim::StandardScheme& standard : sim::kStandardSchemes)
        if (sim::GuidText(standard.id) == scheme)
            own = &standard;
    EXPECT_NE(own, nullptr) << scheme << " is no standard scheme";
    if (own == nullptr)
        return {};
    const ProcessorIdleSettings held = ConfiguredDefaults();
    std::string lines;
    for (std::size_t i = 0; i < std::size(simpower::kSettingNames); ++i) {
        const auto setting = static_cast<IdleSetting>(i);
        for (const bool ac : {true, false}) {
            // The hold leaves an opt-in setting that is not configured alone.
            const DWORD value =
                kIdleSettings[i].optIn ? (ac ? own->ac : own->dc)[i] : FieldOf(held, setting);
            lines += start + simpower::kSettingNames[i].option + (ac ? " ac " : " dc ") +
                     std::to_string(value) + "\n";
        }
    }
    return lines;
}

std::string SchemeLines(const std::string& dump, const char* scheme) {
    return DumpLines(dump, std::string("value ") + scheme + " ");
}

bool HeldInEffect(const std::string& dump, const char* scheme) {
    return SchemeLines(dump, scheme) == HeldLines(scheme, std::string("value ") + scheme + " ") &&
           DumpLines(dump, "effect ") == HeldLines(scheme, "effect ");
}

bool DumpComesTo(const std::function<bool(const std::string& dump)>& state) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!state(Simpower({L"dump"}).out)) {
        if (GetTickCount64() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string WithLineValue(std::string dump, const std::string& start, const std::string& value) {
    const std::string& line = start;
    const std::size_t at = dump.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos)
        return dump;
    const std::size_t from = at + line.size();
    return dump.replace(from, dump.find('\n', from) - from, value);
}

std::string WithBalancedValue(const std::string& dump, const std::string& setting,
                              const std::string& source, const std::string& value) {
    const std::string stored = WithLineValue(
        dump, "value {381B4222-F694-41F0-9685-FF5BB260DF2E} " + setting + " " + source + " ",
        value);
    return WithLineValue(stored, "effect " + setting + " " + source + " ", value);
}

} // namespace ksidle::simmachine
