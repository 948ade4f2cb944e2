#include "machine.h"

#include "guid_text.h"
#include "module_path.h"
#include "program_support.h"
#include "scheme_list.h"
#include "text.h"
#include "sim_settings.h"

#include <stdexcept>
#include <utility>

namespace ksidle::simpower {

bool SimulatedMachine::Open(std::string& error) {
    // Where every program of the prefix finds it: the module, ksidle-hold and this tool alike.
    if (!m_library.Load(error))
        return false;
    try {
        // With a reference of its own, which it gives back when it goes, also on failure.
        m_client =
            std::make_unique<sim::SimClient>(UniqueModule(ReferenceModuleAt(m_library.Module())));
    } catch (const std::runtime_error&) {
        error = "the system's PowrProf.dll is not the simulated library";
        return false;
    }
    if (m_library.Api().PowerEnumerate == nullptr ||
        m_library.Api().PowerReadFriendlyName == nullptr) {
        error = "the system's PowrProf.dll is an incomplete build of the simulated library";
        return false;
    }
    if (!m_client->UsesSharedStore()) {
        error = "the simulated library keeps its schemes in memory here: the prefix has no "
                "HKEY_LOCAL_MACHINE\\Software\\ksidle\\SimulatedPower";
        return false;
    }
    return true;
}

std::wstring SimulatedMachine::FriendlyName(const GUID& scheme) const {
    const auto readName = m_library.Api().PowerReadFriendlyName;
    DWORD bytes = 0;
    if (readName(nullptr, &scheme, nullptr, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return {};
    std::wstring name(bytes / sizeof(wchar_t), L'\0');
    if (readName(nullptr, &scheme, nullptr, nullptr, reinterpret_cast<UCHAR*>(name.data()),
                 &bytes) != ERROR_SUCCESS)
        return {};
    return name.c_str(); // up to the terminator
}

std::vector<SchemeEntry> SimulatedMachine::Schemes() const {
    std::vector<SchemeEntry> schemes;
    ForEachScheme(m_library.Api(), [&](const GUID& scheme) {
        schemes.push_back(SchemeEntry{scheme, FriendlyName(scheme)});
        return true;
    });
    return schemes;
}

std::optional<GUID> SimulatedMachine::Active() const {
    const GUID active = m_client->Active();
    if (IsEqualGUID(active, GUID{}))
        return std::nullopt;
    return active;
}

SimulatedMachine::StoredValues SimulatedMachine::Values(const GUID& scheme, bool ac) const {
    StoredValues values{};
    for (int s = 0; s < kSimSettingCount; ++s) {
        const GUID& setting = sim::kIdleSettingIds[s];
        if (m_client->Carries(scheme, setting, ac))
            values[s] = m_client->Value(scheme, setting, ac);
    }
    return values;
}

std::optional<SimulatedMachine::StoredValues> SimulatedMachine::ValuesInEffect(bool ac) const {
    StoredValues values{};
    bool any = false;
    for (int s = 0; s < kSimSettingCount; ++s) {
        try {
            values[s] = m_client->ValueInEffect(sim::kIdleSettingIds[s], ac);
            any = true;
        } catch (const std::runtime_error&) {
            // Not in effect: the active scheme did not carry it at its last activation.
        }
    }
    if (!any)
        return std::nullopt;
    return values;
}

std::optional<SchemeEntry> SimulatedMachine::Find(const std::wstring& text,
                                                  std::string& error) const {
    const std::vector<SchemeEntry> schemes = Schemes();
    // Text that parses as a GUID is matched by id alone and never tried as a name.
    if (const auto guid = sim::ParseGuid(text)) {
        for (const SchemeEntry& s : schemes) {
            if (IsEqualGUID(s.id, *guid))
                return s;
        }
        error = "no scheme " + sim::GuidText(*guid);
        return std::nullopt;
    }
    std::optional<SchemeEntry> found;
    // The loop runs on past the first match, since a second scheme of the same name makes the text
    // ambiguous.
    for (const SchemeEntry& s : schemes) {
        if (!tools::SameTextIgnoringCase(s.name, text))
            continue;
        if (found) {
            error = "more than one scheme is named \"" + Utf8(text) + "\": name it by GUID";
            return std::nullopt;
        }
        found = s;
    }
    if (!found)
        error = "no scheme named \"" + Utf8(text) + "\"";
    return found;
}

} // namespace ksidle::simpower
