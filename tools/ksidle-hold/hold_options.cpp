#include "hold_options.h"

#include "program_support.h"

namespace ksidle::hold {
namespace {

constexpr DWORD kMinIntervalMs = 20;
constexpr DWORD kMaxIntervalMs = 60000;
constexpr DWORD kMaxSeconds = 7UL * 24 * 3600;

} // namespace

ParsedArguments ParseArguments(const std::vector<std::wstring>& args) {
    ParsedArguments parsed;
    HoldOptions& options = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options.help = true;
        } else if (arg == L"--status" || arg == L"--recover") {
            if (args.size() != 1) {
                parsed.error = tools::PrintableAscii(arg) + " takes no other arguments";
                return parsed;
            }
            options.command = arg == L"--status" ? Command::Status : Command::Recover;
        } else if (arg == L"--module") {
            if (!hasValue || args[i + 1].empty()) {
                parsed.error = "--module needs a path";
                return parsed;
            }
            options.modulePath = args[++i];
        } else if (arg == L"--seconds") {
            const auto n =
                hasValue ? tools::ParseDecimal(args[i + 1], 1, kMaxSeconds) : std::nullopt;
            if (!n) {
                parsed.error =
                    "--seconds needs a whole number from 1 to " + std::to_string(kMaxSeconds);
                return parsed;
            }
            options.seconds = static_cast<unsigned>(*n);
            ++i;
        } else if (arg == L"--interval") {
            const auto n = hasValue
                               ? tools::ParseDecimal(args[i + 1], kMinIntervalMs, kMaxIntervalMs)
                               : std::nullopt;
            if (!n) {
                parsed.error = "--interval needs milliseconds from " +
                               std::to_string(kMinIntervalMs) + " to " +
                               std::to_string(kMaxIntervalMs);
                return parsed;
            }
            options.intervalMs = static_cast<unsigned>(*n);
            ++i;
        } else {
            parsed.error = "unknown argument: " + tools::PrintableAscii(arg);
            return parsed;
        }
    }
    return parsed;
}

const char* UsageText() {
    return "Usage: ksidle-hold [--module PATH] [--seconds N] [--interval MS]\n"
           "       ksidle-hold --status | --recover\n"
           "\n"
           "Holds one ksidle plug-in the way a capture device's proxy filter does, prints\n"
           "every change of the active power scheme and of its processor-idle values, and\n"
           "on release tells whether each scheme got its own values back.\n"
           "\n"
           "  --module PATH   load the plug-in from this module instead of through COM\n"
           "                  (without it: COM when the class is registered, otherwise\n"
           "                  ksidle.ax beside this program; a registered module that\n"
           "                  cannot be loaded is reported, not replaced)\n"
           "  --seconds N     release after N seconds (default: on Enter or Ctrl+C)\n"
           "  --interval MS   how often to read the active scheme (default 200)\n"
           "  --status        show the holders in this user's hold journal, the values they\n"
           "                  hold, and what a recovery would give back for those gone\n"
           "  --recover       give back what holders that are gone still hold\n"
           "  --help          this text\n"
           "\n"
           "Configured values outside their setting's range are named on standard error\n"
           "before the hold; the hold runs all the same.\n"
           "\n"
           "Exit codes: 0 restored (--recover: nothing left to give back), 1 NOT restored\n"
           "(--recover: some value could not be given back), 2 bad arguments, 3 module\n"
           "missing or cannot be loaded (also when the class is registered with it), 4 class\n"
           "not registered, 5 power-policy library cannot serve, 6 plug-in creation failed,\n"
           "7 the hold journal cannot be read, 8 still held by another holder, which gives\n"
           "the values back when it ends.\n";
}

} // namespace ksidle::hold
