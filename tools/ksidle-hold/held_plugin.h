#pragma once

#include "hold_options.h"
#include "plugin_host.h"

#include <optional>
#include <string>

namespace ksidle::hold {

// The one plug-in that ksidle-hold holds: through COM, else from the module beside this program
// when the class is not registered, or from the module the options name. It gets the
// notifications that a graph's state changes send: running while held, stopped at the release.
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

private:
    ExitCode CreateFromModule(const std::wstring& path, std::string& error);
    ExitCode ThroughComFailed(const tools::PluginHostError& failure, std::string& how,
                              std::string& error);
    void Notify(bool running) const;

    std::optional<tools::PluginHost> m_host;
    ComPtr<tools::AggregatingOuter> m_plugin;
};

} // namespace ksidle::hold
