#pragma once

#include "com_ptr.h"
#include "unique_resource.h"

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

// Plug-ins held the way a capture device's proxy filter holds them, for ksidle-hold, the
// benchmark and the tests.
namespace ksidle::tools {

// What the proxy filter is to the plug-in: the outer object. It answers IUnknown itself, hands
// every other request to the inner object, and releases the inner object with its own last
// reference (or earlier, through ReleaseInner).
class AggregatingOuter final : public IUnknown {
public:
    // A new outer object; the caller holds its one reference.
    static ComPtr<AggregatingOuter> Create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The inner object's non-delegating IUnknown, as a creation with this outer object hands it
    // out: PutInner receives it (dropping any inner object held before).
    IUnknown* Inner() const { return m_inner.get(); }
    void** PutInner() { return m_inner.put_void(); }
    // Drops the inner object, as the outer object does when it goes away.
    void ReleaseInner() { m_inner.reset(); }

    // Refuses `iid` itself with `refusal`, without asking the inner object: whatever the outer
    // object answers is what the plug-in's own faces must hand back.
    void Refuse(REFIID iid, HRESULT refusal) { m_refused = Refusal{iid, refusal}; }

    // The references held on the outer object now.
    LONG References() const;

private:
    AggregatingOuter() = default;
    ~AggregatingOuter() = default;

    struct Refusal {
        IID iid;
        HRESULT result;
    };

    std::atomic<LONG> m_references{1};
    ComPtr<IUnknown> m_inner;
    std::optional<Refusal> m_refused;
};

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
