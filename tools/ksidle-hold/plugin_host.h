#pragma once

#include "hold_options.h"

#include <windows.h>
#include <unknwn.h>

#include <string>

namespace ksidle::hold {

// Stands in for the capture device's proxy filter: an outer object that aggregates one plug-in
// and answers for it, the way the filter does.
class PluginHost {
public:
    PluginHost() = default;
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Creates the plug-in as the options say. On failure returns the exit code that names the
    // problem and a message.
    ExitCode Create(const HoldOptions& options, std::string& how, std::string& error);

    // Releases the plug-in (the last one of the process: the module puts the values back).
    void Release();

private:
    ExitCode CreateFromModule(const std::wstring& path, std::string& error);

    IUnknown* m_outer = nullptr; // holds the inner plug-in
    HMODULE m_module = nullptr;  // loaded directly, when not through COM
};

} // namespace ksidle::hold
