// ksidle-hold: holds one plug-in the way a capture device's proxy filter does and shows what
// the power manager does to the power schemes meanwhile.

#include "hold_options.h"
#include "hold_session.h"
#include "held_plugin.h"
#include "power_reader.h"

#include "com_initialization.h"
#include "idle_setting_table.h"
#include "pwr_manager_tool.h"
#include "program_support.h"
#include "unique_resource.h"

#include <windows.h>

#include <cstdio>
#include <map>

using namespace ksidle;
using namespace ksidle::hold;

namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

// Enter on standard input ends the hold; end of input does not (a closed stdin then relies on
// --seconds or Ctrl+C).
DWORD WINAPI WaitForEnter(LPVOID) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
        if (c == '\n' || c == '\r') {
            SetEvent(g_stop);
            break;
        }
    }
    return 0;
}

void Say(const char* format, const std::string& a = {}, const std::string& b = {}) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::printf("%02u:%02u:%02u.%03u  ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    std::printf(format, a.c_str(), b.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

std::string SchemeTitle(const SchemeHistory& h) {
    return h.name + " " + PwrManagerTool::FormatGuid(h.scheme);
}

// Prints every value of the active scheme that differs from what was seen last.
void ReportChanges(const SchemeHistory& h, const SchemeValues& last, const SchemeValues& now) {
    for (IdleSetting s : kSchemeOrder) {
        for (PowerSource source : {PowerSource::Ac, PowerSource::Dc}) {
            const DWORD was = FieldOf(source == PowerSource::Ac ? last.ac : last.dc, s);
            const DWORD is = FieldOf(source == PowerSource::Ac ? now.ac : now.dc, s);
            if (was != is)
                Say("%s: %s", h.name,
                    std::string(LabelOf(s, source)) + " " + std::to_string(was) + " -> " +
                        std::to_string(is));
        }
    }
}

const char* VerdictText(Verdict v) {
    switch (v) {
    case Verdict::Restored:
        return "restored";
    case Verdict::KeptEdit:
        return "kept the value set during the hold";
    default:
        return "NOT restored";
    }
}

// Prints the before/during/after table of one scheme; true when every value came back.
bool PrintVerdict(const SchemeHistory& h) {
    std::printf("\n%s%s\n", SchemeTitle(h).c_str(),
                h.wasActive ? "" : " (not active during the hold)");
    if (!h.afterKnown) {
        std::printf("  NOT restored: the scheme can no longer be read\n");
        return false;
    }
    if (!h.beforeKnown) {
        std::printf("  created during the hold: nothing to restore\n");
        return true;
    }
    std::printf("  %-28s %10s %10s %10s  %s\n", "value", "before", "during", "after", "verdict");
    bool restored = true;
    for (const ValueVerdict& v : Judge(h)) {
        std::printf("  %-28s %10lu %10lu %10lu  %s\n", v.label.c_str(),
                    static_cast<unsigned long>(v.before), static_cast<unsigned long>(v.during),
                    static_cast<unsigned long>(v.after), VerdictText(v.verdict));
        restored = restored && v.verdict != Verdict::NotRestored;
    }
    return restored;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "ksidle-hold: %s\n", message.c_str());
    return code;
}

// Schemes are keyed by the same braced upper-case text that the module keys its own by.
SchemeHistory& HistoryOf(std::map<std::string, SchemeHistory>& all, const PowerReader& reader,
                         const GUID& scheme) {
    const std::string key = PwrManagerTool::FormatGuid(scheme);
    auto it = all.find(key);
    if (it == all.end()) {
        SchemeHistory h;
        h.scheme = scheme;
        h.name = reader.FriendlyName(scheme);
        it = all.emplace(key, h).first;
    }
    return it->second;
}

int Hold(const HoldOptions& options) {
    PowerReader reader;
    std::string error;
    if (!reader.Open(error))
        return Fail(kExitPowerPolicy, error);
    const auto startScheme = reader.ActiveScheme();
    if (!startScheme)
        return Fail(kExitPowerPolicy, "the power-policy library cannot tell the active scheme");

    std::map<std::string, SchemeHistory> histories;
    for (const GUID& scheme : reader.Schemes()) {
        SchemeHistory& h = HistoryOf(histories, reader, scheme);
        if (auto values = reader.Read(scheme)) {
            h.before = *values;
            h.beforeKnown = true;
        }
    }
    SchemeHistory& start = HistoryOf(histories, reader, *startScheme);
    if (!start.beforeKnown)
        return Fail(kExitPowerPolicy, "cannot read the idle values of the active scheme");
    Say("active scheme: %s", SchemeTitle(start));

    HeldPlugin plugin;
    std::string how;
    const ExitCode created = plugin.Create(options, how, error);
    if (created != kExitRestored)
        return Fail(created, error);
    const SchemeValues configured = ConfiguredValues();
    Say("plug-in created %s; holding %s", how,
        options.seconds ? "for " + std::to_string(*options.seconds) + " s"
                        : std::string("until Enter or Ctrl+C"));

    const ULONGLONG deadline =
        options.seconds ? GetTickCount64() + 1000ULL * *options.seconds : ~0ULL;
    std::string lastKey = PwrManagerTool::FormatGuid(*startScheme);
    std::string heldKey = lastKey; // the scheme last seen holding the configured values
    SchemeValues last = start.before;
    for (;;) {
        if (const auto active = reader.ActiveScheme()) {
            SchemeHistory& h = HistoryOf(histories, reader, *active);
            const std::string key = PwrManagerTool::FormatGuid(*active);
            if (key != lastKey) {
                Say("active scheme: %s", SchemeTitle(h));
                lastKey = key;
                last = h.beforeKnown ? h.before : h.during;
            }
            if (const auto values = reader.Read(*active)) {
                ReportChanges(h, last, *values);
                last = *values;
                Observe(h, *values, configured);
                if (*values == configured)
                    heldKey = key;
            }
        }
        // Edits may land in any scheme; the module leaves those of inactive schemes alone.
        for (auto& [key, h] : histories) {
            if (key != lastKey)
                if (const auto values = reader.Read(h.scheme))
                    NoteEdits(h, *values, configured);
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        const ULONGLONG wait = std::min<ULONGLONG>(options.intervalMs, deadline - now);
        if (WaitForSingleObject(g_stop, static_cast<DWORD>(wait)) == WAIT_OBJECT_0)
            break;
    }

    plugin.Release();
    Say("plug-in released");
    const auto endScheme = reader.ActiveScheme();
    if (endScheme)
        Say("active scheme: %s", SchemeTitle(HistoryOf(histories, reader, *endScheme)));

    bool restored = true;
    for (auto& [key, h] : histories) {
        if (!h.wasActive && key != PwrManagerTool::FormatGuid(*startScheme))
            continue;
        if (auto values = reader.Read(h.scheme)) {
            h.after = *values;
            h.afterKnown = true;
        }
        restored = PrintVerdict(h) && restored;
    }
    // The module makes the scheme it held last active again: the one chosen during the hold.
    const bool activeKept = endScheme && PwrManagerTool::FormatGuid(*endScheme) == heldKey;
    std::printf("\nactive scheme after release: %s\n",
                activeKept ? "the one held last, as expected" : "NOT the one held last");
    std::printf("verdict: %s\n", restored && activeKept ? "restored" : "NOT restored");
    return restored && activeKept ? kExitRestored : kExitNotRestored;
}

} // namespace

int main() {
    const ParsedArguments parsed = ParseArguments(tools::CommandLineArguments());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "ksidle-hold: %s\n\n%s", parsed.error.c_str(), UsageText());
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(UsageText(), stdout);
        return kExitRestored;
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (!parsed.options.seconds) {
        // The thread runs on its own; its handle is not needed.
        const UniqueHandle waiter(CreateThread(nullptr, 0, WaitForEnter, nullptr, 0, nullptr));
    }
    const ComInitialization com(COINIT_MULTITHREADED);
    return Hold(parsed.options);
}
