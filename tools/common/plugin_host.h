#pragma once

#include "aggregating_outer.h"
#include "com_ptr.h"
#include "unique_resource.h"

#include <windows.h>

#include <stdexcept>
#include <string>

// Plug-ins held the way a capture device's proxy filter holds them, for ksidle-hold, the
// benchmark and the tests.
namespace ksidle::tools {

// Why no plug-in could be had: the step that failed, its HRESULT and a message that names both.
class PluginHostError : public std::runtime_error {
public:
    enum class Step {
        LoadModule,   // the module file cannot be loaded or is no COM module
        ClassObject,  // the module does not provide the plug-in's class
        CreateObject, // the class object (or COM) could not create the plug-in
    };

    PluginHostError(Step step, HRESULT hr, const std::string& message)
        : std::runtime_error(message), m_step(step), m_hr(hr) {}

    Step step() const { return m_step; }
    HRESULT hr() const { return m_hr; }

private:
    Step m_step;
    HRESULT m_hr;
};

// Where the plug-ins come from: the registered class through COM, or a module file loaded
// directly. A module loaded here stays while the host lives and goes afterwards once it says it
// can unload, as COM unloads its modules.
class PluginHost {
public:
    // Through COM.
    PluginHost() = default;
    // From the module file at `path`; throws PluginHostError (Step::LoadModule).
    explicit PluginHost(const std::wstring& path);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // A new plug-in aggregated by a new outer object, which holds it; throws PluginHostError.
    ComPtr<AggregatingOuter> CreatePlugin() const;

private:
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

    std::wstring m_path;
    UniqueModule m_module;
    GetClassObject m_getClassObject = nullptr;
};

} // namespace ksidle::tools
