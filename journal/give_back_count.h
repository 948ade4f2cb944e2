#pragma once

#include "unique_resource.h"

#include <windows.h>

#include <string>

namespace ksidle {

// The section of the give-back count; Local, like the journal's lock.
constexpr wchar_t kGiveBackCountName[] = L"Local\\Ambrel.IDLE_Monitor.Holds.GivenBack";

// The section that a count made now opens: the one the user's holders share, unless a test names
// its own.
std::wstring GiveBackCountName();

// How often the user's holders and recoveries have given a scheme back, shared through a named
// memory section while any of them has it open. A monitor cycle reads the schemes without the
// lock: when others have moved the count between that read and the record of a scheme switched
// to, that scheme may have been given back in between, and what was read of it be another
// holder's writes instead of the scheme's own values.
class GiveBackCount {
public:
    GiveBackCount();
    ~GiveBackCount();
    GiveBackCount(const GiveBackCount&) = delete;
    GiveBackCount& operator=(const GiveBackCount&) = delete;

    // Always 0 when the section cannot be had: then the count never moves. It wraps around.
    ULONG Read() const;
    // Under the journal lock, once the values are written back.
    void Add();
    // The section's name.
    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
    UniqueHandle m_section;
    UniqueMappedView m_view;
    LONG volatile* m_count = nullptr; // in m_view
};

} // namespace ksidle
