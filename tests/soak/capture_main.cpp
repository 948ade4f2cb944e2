// A capture program that closes its device and keeps running: it holds one plug-in the way a
// capture device's proxy filter does, releases it at the first Enter on its standard input and
// then runs on, with the module still loaded as COM leaves it, until a second Enter or the end
// of its input.
//
//   ksidle_soak_capture <module>
//
// Exit code 0, or 2 for a bad command line, 3 when no plug-in could be had.

#include "com_initialization.h"
#include "plugin_host.h"
#include "program_support.h"
#include "text.h"

#include <strmif.h>
#include <windows.h>

#include <cstdio>
#include <optional>

using namespace ksidle;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoPlugin = 3;

void Say(const char* text) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    std::printf("%02u:%02u:%02u.%03u  %s\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, text);
    std::fflush(stdout);
}

// False at the end of input.
bool ReadLine() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD read = 0;
    while (ReadFile(input, &c, 1, &read, nullptr) && read == 1)
        if (c == '\n')
            return true;
    return false;
}

// What a graph's state changes send through the plug-in.
void Notify(tools::AggregatingOuter& plugin, bool running) {
    ComPtr<IDistributorNotify> notify;
    if (plugin.Inner() == nullptr ||
        FAILED(plugin.Inner()->QueryInterface(IID_IDistributorNotify, notify.put_void())))
        return;
    if (running) {
        notify->Pause();
        notify->Run(0);
    } else {
        notify->Stop();
    }
}

} // namespace

int main() {
    const std::vector<std::wstring> args = tools::CommandLineArguments();
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: ksidle_soak_capture <module>\n");
        return kExitUsage;
    }
    const ComInitialization com(COINIT_MULTITHREADED);
    // The module stays loaded after the release, as in a program that never frees its unused
    // libraries.
    std::optional<tools::PluginHost> host;
    ComPtr<tools::AggregatingOuter> plugin;
    try {
        host.emplace(args[0]);
        plugin = host->CreatePlugin();
    } catch (const tools::PluginHostError& failure) {
        std::fprintf(stderr, "ksidle_soak_capture: %s\n", failure.what());
        return kExitNoPlugin;
    }
    Notify(*plugin, true);
    Say(("plug-in created from " + Utf8(args[0]) + "; holding until Enter").c_str());

    ReadLine();
    Notify(*plugin, false);
    plugin.reset();
    Say("plug-in released; running on until Enter");

    ReadLine();
    Say("ending");
    return kExitDone;
}
