#include "power_reader.h"

#include "windows_policy.h"

#include "idle_setting_table.h"
#include "proc_address.h"
#include "scheme_list.h"
#include "unique_resource.h"

namespace ksidle::hold {

namespace {

// The first of the entry points that reading needs that `api` lacks; null when it has them all.
const char* MissingRead(const PowerPolicyApi& api) {
    if (api.PowerGetActiveScheme == nullptr)
        return "PowerGetActiveScheme";
    if (api.PowerEnumerate == nullptr)
        return "PowerEnumerate";
    if (api.PowerReadACValueIndex == nullptr)
        return "PowerReadACValueIndex";
    if (api.PowerReadDCValueIndex == nullptr)
        return "PowerReadDCValueIndex";
    if (api.PowerReadFriendlyName == nullptr)
        return "PowerReadFriendlyName";
    return nullptr;
}

} // namespace

bool PowerReader::Open(const tools::PowerPolicyLibrary& library, std::string& error) {
    if (const char* missing = MissingRead(library.Api())) {
        error = tools::CannotServeText(missing);
        return false;
    }
    m_api = &library.Api();
    m_optionalApi = &library.OptionalApi();
    m_readInEffect = ProcAddress<decltype(m_readInEffect)>(library.Module(), "SimGetValueInEffect");
    return true;
}

std::optional<ValueMask> PowerReader::PolicyOverrides() const {
    return ReadPolicyOverrides(*m_optionalApi);
}

std::optional<GUID> PowerReader::ActiveScheme() const {
    UniqueLocalMemory<GUID> active;
    if (m_api->PowerGetActiveScheme(nullptr, active.put()) != ERROR_SUCCESS || !active)
        return std::nullopt;
    return *active.get();
}

std::vector<GUID> PowerReader::Schemes() const {
    std::vector<GUID> schemes;
    ForEachScheme(*m_api, [&](const GUID& scheme) {
        schemes.push_back(scheme);
        return true;
    });
    return schemes;
}

std::string PowerReader::FriendlyName(const GUID& scheme) const {
    wchar_t wide[256] = {};
    DWORD size = sizeof wide - sizeof(wchar_t); // keep room for a terminator
    if (m_api->PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr,
                                     reinterpret_cast<UCHAR*>(wide), &size) != ERROR_SUCCESS)
        return {};
    char narrow[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    return narrow;
}

void PowerReader::ReadHeldValues(ValueMask optIn, const SchemeValues& configured) {
    m_optIn = static_cast<ValueMask>(optIn & kOptInValues);
    m_configured = configured;
}

std::optional<SchemeValues> PowerReader::Read(const GUID& scheme, ValueMask* notHeld) const {
    return ReadValues(scheme, static_cast<ValueMask>(kAlwaysHeld | m_optIn), notHeld);
}

std::optional<SchemeValues> PowerReader::ReadValues(const GUID& scheme, ValueMask asked,
                                                    ValueMask* unread) const {
    SchemeValues values = m_configured;
    unsigned notRead = 0;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const auto bit = static_cast<ValueMask>(1u << i);
        if ((bit & asked) == 0) {
            notRead |= bit;
            continue;
        }
        DWORD value = 0;
        if (ReadSchemeValue(*m_api, scheme, i, value))
            ValueAt(values, i) = value;
        else if ((bit & kAlwaysHeld) != 0)
            return std::nullopt;
        else
            notRead |= bit; // the scheme does not carry it
    }
    if (unread != nullptr)
        *unread = static_cast<ValueMask>(notRead);
    return values;
}

std::optional<SchemeValues> PowerReader::ReadInEffect() const {
    if (m_readInEffect == nullptr)
        return std::nullopt;
    SchemeValues values = m_configured;
    const auto held = static_cast<ValueMask>(kAlwaysHeld | m_optIn);
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const auto bit = static_cast<ValueMask>(1u << i);
        // An opt-in value that the module does not hold is no business here, and one that is
        // not in effect (the active scheme does not carry it) reads as configured, as Read has
        // it.
        if ((bit & held) == 0)
            continue;
        const GUID& setting = kIdleSettings[SettingOfValue(i)].id;
        DWORD value = 0;
        if (m_readInEffect(&setting, SourceOfValue(i) == PowerSource::Ac ? TRUE : FALSE, &value))
            ValueAt(values, i) = value;
        else if ((bit & kAlwaysHeld) != 0)
            return std::nullopt;
    }
    return values;
}

} // namespace ksidle::hold
