#include "power_reader.h"

#include "idle_setting_table.h"
#include "power_policy_binding.h"
#include "proc_address.h"
#include "program_support.h"

namespace ksidle::hold {

namespace {

template <typename F> bool Bind(HMODULE library, const char* name, F& target) {
    target = ProcAddress<F>(library, name);
    return target != nullptr;
}

} // namespace

bool PowerReader::Open(std::string& error) {
    m_library.reset(LoadPowerPolicyLibrary());
    if (!m_library) {
        error = "the power-policy library PowrProf.dll cannot be loaded: " +
                tools::ErrorCodeText(GetLastError());
        return false;
    }
    const char* missing = nullptr;
    if (!Bind(m_library.get(), "PowerGetActiveScheme", m_getActive))
        missing = "PowerGetActiveScheme";
    else if (!Bind(m_library.get(), "PowerEnumerate", m_enumerate))
        missing = "PowerEnumerate";
    else if (!Bind(m_library.get(), "PowerReadACValueIndex", m_readAc))
        missing = "PowerReadACValueIndex";
    else if (!Bind(m_library.get(), "PowerReadDCValueIndex", m_readDc))
        missing = "PowerReadDCValueIndex";
    else if (!Bind(m_library.get(), "PowerReadFriendlyName", m_readName))
        missing = "PowerReadFriendlyName";
    if (missing != nullptr) {
        error = std::string("PowrProf.dll has no entry point ") + missing +
                ": this system's power-policy library cannot serve";
        return false;
    }
    Bind(m_library.get(), "SimGetValueInEffect", m_readInEffect);
    return true;
}

std::optional<GUID> PowerReader::ActiveScheme() const {
    UniqueLocalMemory<GUID> active;
    if (m_getActive(nullptr, active.put()) != ERROR_SUCCESS || !active)
        return std::nullopt;
    return *active.get();
}

std::vector<GUID> PowerReader::Schemes() const {
    std::vector<GUID> schemes;
    for (ULONG index = 0;; ++index) {
        GUID scheme{};
        DWORD size = sizeof scheme;
        if (m_enumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                        reinterpret_cast<UCHAR*>(&scheme), &size) != ERROR_SUCCESS)
            break;
        schemes.push_back(scheme);
    }
    return schemes;
}

std::string PowerReader::FriendlyName(const GUID& scheme) const {
    wchar_t wide[256] = {};
    DWORD size = sizeof wide - sizeof(wchar_t); // keep room for a terminator
    if (m_readName(nullptr, &scheme, nullptr, nullptr, reinterpret_cast<UCHAR*>(wide), &size) !=
        ERROR_SUCCESS)
        return {};
    char narrow[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    return narrow;
}

std::optional<SchemeValues> PowerReader::Read(const GUID& scheme) const {
    SchemeValues values;
    for (const IdleSettingInfo& setting : kIdleSettings) {
        DWORD ac = 0;
        DWORD dc = 0;
        if (m_readAc(nullptr, &scheme, &kProcessorSettingsSubgroup, &setting.id, &ac) !=
                ERROR_SUCCESS ||
            m_readDc(nullptr, &scheme, &kProcessorSettingsSubgroup, &setting.id, &dc) !=
                ERROR_SUCCESS)
            return std::nullopt;
        values.ac.*setting.field = ac;
        values.dc.*setting.field = dc;
    }
    return values;
}

std::optional<SchemeValues> PowerReader::ReadInEffect() const {
    if (m_readInEffect == nullptr)
        return std::nullopt;
    SchemeValues values;
    for (const IdleSettingInfo& setting : kIdleSettings) {
        DWORD ac = 0;
        DWORD dc = 0;
        if (!m_readInEffect(&setting.id, TRUE, &ac) || !m_readInEffect(&setting.id, FALSE, &dc))
            return std::nullopt;
        values.ac.*setting.field = ac;
        values.dc.*setting.field = dc;
    }
    return values;
}

} // namespace ksidle::hold
