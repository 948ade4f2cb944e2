#pragma once

#include "hold_options.h"
#include "plugin_host.h"

#include <optional>
#include <string>

namespace ksidle::hold {

// The one plug-in that ksidle-hold holds: through COM, else from the module beside this program
// when the class is not registered, or from the module the options name. It gets the
// notifications that a graph's state changes send: running while held (or from the time the
// options say), stopped at the release.
class HeldPlugin {
public:
    HeldPlugin() = default;
    ~HeldPlugin();
    HeldPlugin(const HeldPlugin&) = delete;
    HeldPlugin& operator=(const HeldPlugin&) = delete;

    // Creates the plug-in as the options say. On failure returns the exit code that names the
    // problem and a message.
    ExitCode Create(const HoldOptions& options, std::string& how, std::string& error);

    // Releases the plug-in (the last one of the process: the module puts the values back).
    void Release();

    // The notifications a graph sends as it runs (Pause, then Run) or stops.
    void Notify(bool running) const;

private:
    // running: the graph runs from the start.
    ExitCode CreateFromModule(const std::wstring& path, bool running, std::string& error);
    ExitCode ThroughComFailed(const tools::PluginHostError& failure, bool running, std::string& how,
                              std::string& error);

    std::optional<tools::PluginHost> m_host;
    ComPtr<tools::AggregatingOuter> m_plugin;
};

} // namespace ksidle::hold
