// A process that keeps the hold journal's lock busy for longer than a holder waits for it. With
// --edit it makes one outside edit first, under the lock, as the soak makes its own; then it
// sets the named event, so that the soak knows the lock is taken, and keeps the lock for the
// given time.
//
//   ksidle_soak_busy --ms <milliseconds> --signal <event name>
//                    [--edit <scheme index> <value index> <number>]
//
// Exit code 0, 1 when the lock, the event or the edit cannot be had, 2 for a bad command line.

#include "machine.h"

#include "program_support.h"
#include "text.h"
#include "unique_resource.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <stdexcept>

using namespace ksidle;
using namespace ksidle::soak;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct EditOrder {
    std::size_t scheme = 0;
    std::size_t value = 0;
    DWORD number = 0;
};

struct BusyOptions {
    DWORD ms = 0;
    std::wstring signal;
    std::optional<EditOrder> edit;
};

bool ParseNumber(const std::wstring& text, unsigned long& number) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    number = std::wcstoul(text.c_str(), nullptr, 10);
    return true;
}

bool ParseOptions(BusyOptions& options) {
    const std::vector<std::wstring> args = tools::CommandLineArguments();
    unsigned long number = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::size_t left = args.size() - i - 1;
        if (args[i] == L"--ms" && left >= 1 && ParseNumber(args[i + 1], number)) {
            options.ms = number;
            i += 1;
        } else if (args[i] == L"--signal" && left >= 1) {
            options.signal = args[i + 1];
            i += 1;
        } else if (args[i] == L"--edit" && left >= 3) {
            EditOrder edit;
            unsigned long scheme = 0, value = 0;
            if (!ParseNumber(args[i + 1], scheme) || !ParseNumber(args[i + 2], value) ||
                value >= kValueCount || !ParseNumber(args[i + 3], number))
                return false;
            edit.scheme = scheme;
            edit.value = value;
            edit.number = number;
            options.edit = edit;
            i += 3;
        } else {
            return false;
        }
    }
    return options.ms != 0 && !options.signal.empty();
}

void Say(const std::string& text) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::printf("%02u:%02u:%02u.%03u  %s\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                text.c_str());
    std::fflush(stdout);
}

} // namespace

int main() {
    BusyOptions options;
    if (!ParseOptions(options)) {
        std::fprintf(stderr, "usage: ksidle_soak_busy --ms <milliseconds> --signal <event name> "
                             "[--edit <scheme index> <value index> <number>]\n");
        return kExitUsage;
    }
    const UniqueHandle signal(OpenEventW(EVENT_MODIFY_STATE, FALSE, options.signal.c_str()));
    if (!signal) {
        std::fprintf(stderr, "ksidle_soak_busy: no event %s\n", Utf8(options.signal).c_str());
        return kExitFailed;
    }
    Machine machine;
    std::string error;
    if (!machine.Open(error)) {
        std::fprintf(stderr, "ksidle_soak_busy: %s\n", error.c_str());
        return kExitFailed;
    }
    try {
        const auto journal = machine.Lock();
        Say("lock taken");
        if (options.edit) {
            const EditOrder& edit = *options.edit;
            if (edit.scheme >= machine.Schemes().size())
                throw std::runtime_error("there is no scheme " + std::to_string(edit.scheme));
            machine.SetValue(edit.scheme, edit.value, edit.number);
            Say("edit " + machine.Schemes()[edit.scheme].name + " " + ValueLabel(edit.value) +
                " -> " + std::to_string(edit.number));
        }
        SetEvent(signal.get());
        Sleep(options.ms);
        Say("lock given up after " + std::to_string(options.ms) + " ms");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ksidle_soak_busy: %s\n", e.what());
        return kExitFailed;
    }
    return kExitDone;
}
