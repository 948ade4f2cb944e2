// Gives back the values of holders that are gone, with no window: started at each logon, so
// that a power cut or a crash during a hold is mended even when no capture program runs, and by
// the package's uninstall before it removes the tools (with --uninstall, which the Event Log's
// account of what it gave back names as the occasion).
//
// Exit codes: 0 nothing left to give back, 1 some value could not be given back (its record
// stays for the next run), 2 bad arguments (nothing is given back), 5 the power-policy library
// cannot serve, 7 the journal cannot be read.
#include "option_parser.h"
#include "program_support.h"
#include "recovery_run.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using namespace ksidle::tools;

constexpr int kExitUsage = 2;

enum class Request { Uninstall, Help, Version };

struct RequestWord {
    const wchar_t* word;
    Request request;
};

constexpr RequestWord kRequests[] = {
    {L"--uninstall", Request::Uninstall}, {L"/?", Request::Help},
    {L"--help", Request::Help},           {L"-h", Request::Help},
    {L"--version", Request::Version},
};

constexpr char kUsage[] = "usage: ksidle-recover [--uninstall | --help | --version]\r\n";

constexpr char kHelp[] =
    "\r\n"
    "Gives back the processor-idle values that ksidle holders which are gone (a crash,\r\n"
    "a kill, a power cut) left held in the power schemes, as this user's hold journal\r\n"
    "lists them, and says nothing. Runs without a window at each logon, and at an\r\n"
    "uninstall before the files go (with --uninstall).\r\n"
    "\r\n"
    "  --uninstall     the same recovery, run by the package's uninstall: its Event\r\n"
    "                  Log events say that the uninstall gave the values back\r\n"
    "  --help, -h, /?  this text\r\n"
    "  --version       the program's version\r\n"
    "\r\n"
    "Exit codes: 0 nothing left to give back, 1 some value could not be given back\r\n"
    "(it is tried again at the next run), or holders that are gone left it under a\r\n"
    "record of a newer version of ksidle, which only that version gives back, 2 bad\r\n"
    "arguments (nothing is given back), 5 the power-policy library cannot serve, 7\r\n"
    "the hold journal cannot be read or could not be cleared. ksidle-hold --status\r\n"
    "shows what is held and why.\r\n";

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::vector<std::wstring> args = CommandLineArguments();
    if (args.empty())
        return ExitCodeOf(RunRecovery().status);
    const RequestWord* word = FindWord(kRequests, args.front(), WordCase::Exact);
    std::string refusal;
    if (word == nullptr)
        refusal = "unknown argument: " + PrintableAscii(args.front());
    else if (args.size() > 1)
        refusal = PrintableAscii(args.front()) + " takes no other arguments";
    if (!refusal.empty()) {
        WriteToStarter(StarterStream::Error, "ksidle-recover: " + refusal + "\r\n" + kUsage);
        return kExitUsage;
    }
    if (word->request == Request::Uninstall)
        return ExitCodeOf(RunRecovery(ksidle::GiveBackOccasion::Uninstall).status);
    if (word->request == Request::Version)
        WriteToStarter(StarterStream::Output, "ksidle-recover " + ProgramVersion() + "\r\n");
    else
        WriteToStarter(StarterStream::Output, std::string(kUsage) + kHelp);
    return 0;
}
