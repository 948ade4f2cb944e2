#pragma once

#include "com_ptr.h"

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <optional>

namespace ksidle::tools {

// What a capture device's proxy filter is to the plug-in, for ksidle-hold, the benchmark and the
// tests: the outer object. It answers IUnknown itself, hands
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

} // namespace ksidle::tools
