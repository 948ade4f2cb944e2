// ksidle-hold: holds one plug-in the way a capture device's proxy filter does and shows what
// the power manager does to the power schemes meanwhile.

#include "configuration_check.h"
#include "hold_command.h"
#include "hold_options.h"
#include "hold_stop.h"
#include "journal_commands.h"
#include "verify_command.h"

#include "com_initialization.h"
#include "program_support.h"

#include <cstdio>

using namespace ksidle::hold;

int main() {
    const ParsedArguments parsed = ParseArguments(ksidle::tools::CommandLineArguments());
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "ksidle-hold: %s (see ksidle-hold --help)\n", parsed.error.c_str());
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(UsageText(), stdout);
        return kExitRestored;
    }
    if (parsed.options.version) {
        std::printf("ksidle-hold %s\n", ksidle::tools::ProgramVersion().c_str());
        return kExitRestored;
    }
    switch (parsed.options.command) {
    case Command::Status:
        return ShowStatus(stdout, stderr);
    case Command::Recover:
        return RecoverNow(stdout, stderr);
    case Command::Config:
        return ShowConfiguration(stdout, parsed.options.program);
    case Command::Verify: {
        ListenForStop(false);
        const ksidle::ComInitialization com(COINIT_MULTITHREADED);
        return VerifyHold(parsed.options, StopEvent());
    }
    case Command::Hold:
        break;
    }
    return HoldAndJudge(parsed.options);
}
