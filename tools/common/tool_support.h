#pragma once

#include "program_support.h"

#include <windows.h>
#include <unknwn.h>

#include <string>
#include <vector>

// Pieces the companion programs share: the stand-in for the proxy filter's aggregating object
// and the command line (the rest of the plumbing is in program_support.h).
namespace ksidle::tools {

// What the capture device's proxy filter is to the plug-in: the outer object. It answers
// IUnknown itself, hands every other request to the inner object, and releases the inner object
// with its own last reference.
class AggregatingOuter final : public IUnknown {
public:
    // The caller holds the one reference.
    static AggregatingOuter* Create() { return new AggregatingOuter; }

    // Takes over the inner object's non-delegating IUnknown (the reference it came with).
    void Attach(IUnknown* inner) { m_inner = inner; }
    IUnknown* Inner() const { return m_inner; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

private:
    AggregatingOuter() = default;
    ~AggregatingOuter() = default;

    LONG m_references = 1;
    IUnknown* m_inner = nullptr;
};

// The arguments after the program name.
std::vector<std::wstring> CommandLineArguments();

} // namespace ksidle::tools
