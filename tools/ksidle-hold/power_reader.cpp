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
    SchemeValues values = m_configured;
    unsigned unread = 0;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const auto bit = static_cast<ValueMask>(1u << i);
        if ((bit & (kAlwaysHeld | m_optIn)) == 0) {
            unread |= bit;
            continue;
        }
        DWORD value = 0;
        if (ReadSchemeValue(*m_api, scheme, i, value))
            ValueAt(values, i) = value;
        else if ((bit & kAlwaysHeld) != 0)
            return std::nullopt;
        else
            unread |= bit; // the scheme does not carry it
    }
    if (notHeld != nullptr)
        *notHeld = static_cast<ValueMask>(unread);
    return values;
}

std::optional<SchemeValues> PowerReader::ReadInEffect() const {
    if (m_readInEffect == nullptr)
        return std::nullopt;
    SchemeValues values = m_configured;
    for (const IdleSettingInfo& setting : kIdleSettings) {
        DWORD ac = 0;
        DWORD dc = 0;
        const bool read =
            m_readInEffect(&setting.id, TRUE, &ac) && m_readInEffect(&setting.id, FALSE, &dc);
        // An opt-in value the module does not hold, or one not in effect, is no business here.
        if (setting.optIn && (!read || m_optIn == 0))
            continue;
        if (!read)
            return std::nullopt;
        values.ac.*setting.field = ac;
        values.dc.*setting.field = dc;
    }
    return values;
}

} // namespace ksidle::hold
