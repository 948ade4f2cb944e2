// The schemes of a simulated machine, kept in the Wine prefix's registry so that every process
// of the prefix sees the same ones:
//
//   HKLM\Software\ksidle\SimulatedPower
//       ActiveScheme   REG_SZ        braced GUID of the active scheme (absent: none)
//       SchemeOrder    REG_MULTI_SZ  braced GUIDs in the order the schemes were added
//       SchemeOrderVersion REG_DWORD  changes with every change of SchemeOrder
//       Schemes\{scheme GUID}
//           FriendlyName          REG_SZ
//           {setting GUID} AC     REG_DWORD
//           {setting GUID} DC     REG_DWORD
//       InEffect                  the values of the active scheme at its last activation
//           {setting GUID} AC     REG_DWORD
//           {setting GUID} DC     REG_DWORD
//       Refusals                  writes the power-policy library refuses
//           {scheme GUID} {setting GUID} AC   REG_DWORD  the error a write gets
//           {scheme GUID} {setting GUID} DC   REG_DWORD
//       Policies                  values a Windows policy fixes, in effect whatever is stored
//           {setting GUID} AC     REG_DWORD  the policy's value
//           {setting GUID} DC     REG_DWORD
//       PowerSource    REG_DWORD     0 mains, 1 battery, 2 short-term (absent: mains)
//       Activations, Suspends, Resumes  REG_DWORD  counts the notifications go by (absent: 0)
//       Listeners                 processes with registrations for notifications
//           <process id>          REG_DWORD  0
//
// Callers hold the prefix's named mutex (see LockedState), so a multi-value change is never
// seen half done by another process.
#include "guid_text.h"
#include "scheme_store.h"
#include "sim_settings.h"
#include "standard_schemes.h"
#include "unique_resource.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace ksidle::sim {
namespace {

// Every open names the 64-bit view: a 32-bit process would otherwise land in Wow6432Node.
constexpr REGSAM kView = KEY_WOW64_64KEY;
constexpr REGSAM kAccess = KEY_READ | KEY_WRITE | kView;
constexpr wchar_t kSchemesKey[] = L"Schemes";
constexpr wchar_t kInEffectKey[] = L"InEffect";
constexpr wchar_t kRefusalsKey[] = L"Refusals";
constexpr wchar_t kPoliciesKey[] = L"Policies";
constexpr wchar_t kActiveValue[] = L"ActiveScheme";
constexpr wchar_t kOrderValue[] = L"SchemeOrder";
constexpr wchar_t kOrderVersionValue[] = L"SchemeOrderVersion";
constexpr wchar_t kNameValue[] = L"FriendlyName";
constexpr wchar_t kListenersKey[] = L"Listeners";
constexpr wchar_t kSourceValue[] = L"PowerSource";
constexpr wchar_t kActivationsValue[] = L"Activations";
constexpr wchar_t kSuspendsValue[] = L"Suspends";
constexpr wchar_t kResumesValue[] = L"Resumes";

std::wstring ValueName(int setting, bool ac) {
    return GuidString(kIdleSettingIds[setting]) + (ac ? L" AC" : L" DC");
}

std::wstring RefusalName(const GUID& scheme, int setting, bool ac) {
    return GuidString(scheme) + L" " + ValueName(setting, ac);
}

// The value of a refusal's name, or false for a name that is none.
bool ParseRefusalName(const std::wstring& name, WriteRefusal& refusal) {
    constexpr std::size_t kGuidLength = 38;
    constexpr std::size_t kLength = 2 * kGuidLength + 4; // two GUIDs, two spaces, AC or DC
    if (name.size() != kLength || name[kGuidLength] != L' ' || name[2 * kGuidLength + 1] != L' ')
        return false;
    const auto scheme = ParseGuid(name.substr(0, kGuidLength));
    const auto setting = ParseGuid(name.substr(kGuidLength + 1, kGuidLength));
    const std::wstring source = name.substr(2 * kGuidLength + 2);
    if (!scheme || !setting || (source != L"AC" && source != L"DC"))
        return false;
    refusal.scheme = *scheme;
    refusal.setting = IdleSettingIndex(*setting);
    refusal.ac = source == L"AC";
    return refusal.setting != kNoSetting;
}

// Reads a string or multi-string value whole; ERROR_FILE_NOT_FOUND when absent.
DWORD ReadText(HKEY key, const wchar_t* name, DWORD type, std::wstring& text) {
    for (;;) {
        DWORD size = 0;
        DWORD found = 0;
        DWORD result = RegQueryValueExW(key, name, nullptr, &found, nullptr, &size);
        if (result != ERROR_SUCCESS)
            return result;
        if (found != type)
            return ERROR_INVALID_DATA;
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        result = RegQueryValueExW(key, name, nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (result == ERROR_MORE_DATA)
            continue; // grew meanwhile
        if (result != ERROR_SUCCESS)
            return result;
        buffer.resize(size / sizeof(wchar_t));
        text = buffer;
        return ERROR_SUCCESS;
    }
}

DWORD WriteText(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
    // Strings carry their terminator; a multi-string's text already ends in its own.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

DWORD DeleteValue(HKEY key, const wchar_t* name) {
    const DWORD result = RegDeleteValueW(key, name);
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// A REG_DWORD, or `absent` when there is none of that type and size.
DWORD ReadNumber(HKEY key, const wchar_t* name, DWORD absent) {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return absent;
    return value;
}

DWORD WriteNumber(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

DWORD RaiseCount(HKEY key, const wchar_t* name) {
    return WriteNumber(key, name, ReadNumber(key, name, 0) + 1);
}

class RegistrySchemeStore final : public SchemeStore {
public:
    explicit RegistrySchemeStore(UniqueRegKey root) : m_root(std::move(root)) {}

    void Clear() override {
        DeleteValue(m_root.get(), kActiveValue);
        NewOrderVersion();
        DeleteValue(m_root.get(), kOrderValue);
        UniqueRegKey schemes;
        if (RegOpenKeyExW(m_root.get(), kSchemesKey, 0, kAccess | DELETE, schemes.put()) ==
            ERROR_SUCCESS) {
            RegDeleteTreeW(schemes.get(), nullptr);
        }
        RegDeleteTreeW(m_root.get(), kInEffectKey);
        ClearRefusals();
        RegDeleteTreeW(m_root.get(), kPoliciesKey);
        DeleteValue(m_root.get(), kSourceValue);
    }

    DWORD Add(const GUID& scheme, const std::wstring& friendlyName, const SettingValues& ac,
              const SettingValues& dc) override {
        UniqueRegKey existing;
        if (OpenScheme(scheme, existing) == ERROR_SUCCESS)
            return ERROR_ALREADY_EXISTS;
        std::vector<GUID> order = Order();
        order.push_back(scheme);
        DWORD result = WriteScheme(scheme, friendlyName, ac, dc);
        if (result == ERROR_SUCCESS)
            result = WriteOrder(order);
        if (result != ERROR_SUCCESS)
            DeleteScheme(scheme); // no half-made scheme stays behind
        return result;
    }

    DWORD Remove(const GUID& scheme) override {
        UniqueRegKey existing;
        if (OpenScheme(scheme, existing) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        std::vector<GUID> order = Order();
        order.erase(std::remove_if(order.begin(), order.end(),
                                   [&](const GUID& g) { return IsEqualGUID(g, scheme); }),
                    order.end());
        DWORD result = WriteOrder(order);
        if (result != ERROR_SUCCESS)
            return result;
        GUID active{};
        if (Active(active) == ERROR_SUCCESS && IsEqualGUID(active, scheme))
            DeleteValue(m_root.get(), kActiveValue);
        for (const WriteRefusal& refusal : Refusals()) {
            if (IsEqualGUID(refusal.scheme, scheme))
                SetRefusal(scheme, refusal.setting, refusal.ac, ERROR_SUCCESS);
        }
        return DeleteScheme(scheme);
    }

    DWORD SchemeAt(DWORD index, GUID& scheme) const override {
        const std::vector<GUID>& order = Order();
        if (index >= order.size())
            return ERROR_NO_MORE_ITEMS;
        scheme = order[index];
        return ERROR_SUCCESS;
    }

    DWORD FriendlyName(const GUID& scheme, std::wstring& name) const override {
        UniqueRegKey key;
        const DWORD result = OpenScheme(scheme, key);
        if (result != ERROR_SUCCESS)
            return result;
        std::wstring text;
        // A scheme without a name value has an empty name, as one added with none.
        name = ReadText(key.get(), kNameValue, REG_SZ, text) == ERROR_SUCCESS ? text.c_str() : L"";
        return ERROR_SUCCESS;
    }

    DWORD SetFriendlyName(const GUID& scheme, const std::wstring& name) override {
        UniqueRegKey key;
        const DWORD result = OpenScheme(scheme, key);
        if (result != ERROR_SUCCESS)
            return result;
        return WriteText(key.get(), kNameValue, REG_SZ, name);
    }

    DWORD Active(GUID& scheme) const override {
        std::wstring text;
        if (ReadText(m_root.get(), kActiveValue, REG_SZ, text) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        const auto parsed = ParseGuid(text.c_str());
        if (!parsed)
            return ERROR_FILE_NOT_FOUND;
        scheme = *parsed;
        return ERROR_SUCCESS;
    }

    DWORD SetActive(const GUID& scheme) override {
        UniqueRegKey key;
        if (OpenScheme(scheme, key) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        DWORD result = PutIntoEffect(key.get());
        if (result == ERROR_SUCCESS)
            result = WriteText(m_root.get(), kActiveValue, REG_SZ, GuidString(scheme));
        if (result == ERROR_SUCCESS)
            result = RaiseCount(m_root.get(), kActivationsValue);
        return result;
    }

    DWORD Value(const GUID& scheme, int setting, bool ac, DWORD& value) const override {
        UniqueRegKey key;
        if (!ValidSetting(setting) || OpenScheme(scheme, key) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        return ReadValue(key.get(), setting, ac, value);
    }

    DWORD SetValue(const GUID& scheme, int setting, bool ac, DWORD value) override {
        UniqueRegKey key;
        if (!ValidSetting(setting) || OpenScheme(scheme, key) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        // A setting the scheme does not carry has no value to write over.
        DWORD stored = 0;
        if (ReadValue(key.get(), setting, ac, stored) == ERROR_FILE_NOT_FOUND)
            return ERROR_FILE_NOT_FOUND;
        return WriteValue(key.get(), setting, ac, value);
    }

    DWORD Drop(const GUID& scheme, int setting) override {
        UniqueRegKey key;
        if (!ValidSetting(setting) || OpenScheme(scheme, key) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        for (const bool ac : {true, false})
            DeleteValue(key.get(), ValueName(setting, ac).c_str());
        return ERROR_SUCCESS;
    }

    DWORD ValueInEffect(int setting, bool ac, DWORD& value) const override {
        if (Policy(setting, ac, value) == ERROR_SUCCESS)
            return ERROR_SUCCESS;
        UniqueRegKey key;
        if (!ValidSetting(setting) ||
            RegOpenKeyExW(m_root.get(), kInEffectKey, 0, kAccess, key.put()) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        return ReadValue(key.get(), setting, ac, value);
    }

    DWORD Refusal(const GUID& scheme, int setting, bool ac) const override {
        if (!ValidSetting(setting))
            return ERROR_SUCCESS;
        UniqueRegKey key;
        if (RegOpenKeyExW(m_root.get(), kRefusalsKey, 0, kAccess, key.put()) != ERROR_SUCCESS)
            return ERROR_SUCCESS;
        DWORD error = ERROR_SUCCESS;
        DWORD size = sizeof error;
        DWORD type = 0;
        if (RegQueryValueExW(key.get(), RefusalName(scheme, setting, ac).c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(&error), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof error)
            return ERROR_SUCCESS;
        return error;
    }

    DWORD SetRefusal(const GUID& scheme, int setting, bool ac, DWORD error) override {
        UniqueRegKey existing;
        if (!ValidSetting(setting) || OpenScheme(scheme, existing) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        UniqueRegKey key;
        const std::wstring name = RefusalName(scheme, setting, ac);
        if (error == ERROR_SUCCESS) {
            const DWORD result = RegOpenKeyExW(m_root.get(), kRefusalsKey, 0, kAccess, key.put());
            if (result == ERROR_FILE_NOT_FOUND)
                return ERROR_SUCCESS;
            return result == ERROR_SUCCESS ? DeleteValue(key.get(), name.c_str()) : result;
        }
        const DWORD result = RegCreateKeyExW(m_root.get(), kRefusalsKey, 0, nullptr, 0, kAccess,
                                             nullptr, key.put(), nullptr);
        if (result != ERROR_SUCCESS)
            return result;
        return RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&error), sizeof error);
    }

    std::vector<WriteRefusal> Refusals() const override {
        std::vector<WriteRefusal> refusals;
        UniqueRegKey key;
        if (RegOpenKeyExW(m_root.get(), kRefusalsKey, 0, kAccess, key.put()) != ERROR_SUCCESS)
            return refusals;
        for (DWORD index = 0;; ++index) {
            wchar_t name[128] = {};
            DWORD length = static_cast<DWORD>(std::size(name));
            DWORD type = 0;
            DWORD error = 0;
            DWORD size = sizeof error;
            const DWORD result = RegEnumValueW(key.get(), index, name, &length, nullptr, &type,
                                               reinterpret_cast<BYTE*>(&error), &size);
            if (result == ERROR_NO_MORE_ITEMS)
                break;
            WriteRefusal refusal{};
            if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof error ||
                error == ERROR_SUCCESS || !ParseRefusalName(std::wstring(name, length), refusal))
                continue; // no refusal
            refusal.error = error;
            refusals.push_back(refusal);
        }
        return refusals;
    }

    void ClearRefusals() override { RegDeleteTreeW(m_root.get(), kRefusalsKey); }

    DWORD Policy(int setting, bool ac, DWORD& value) const override {
        UniqueRegKey key;
        if (!ValidSetting(setting) ||
            RegOpenKeyExW(m_root.get(), kPoliciesKey, 0, kAccess, key.put()) != ERROR_SUCCESS)
            return ERROR_FILE_NOT_FOUND;
        return ReadValue(key.get(), setting, ac, value) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                         : ERROR_FILE_NOT_FOUND;
    }

    DWORD SetPolicy(int setting, bool ac, DWORD value) override {
        if (!ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        UniqueRegKey key;
        const DWORD result = RegCreateKeyExW(m_root.get(), kPoliciesKey, 0, nullptr, 0, kAccess,
                                             nullptr, key.put(), nullptr);
        return result == ERROR_SUCCESS ? WriteValue(key.get(), setting, ac, value) : result;
    }

    DWORD LiftPolicy(int setting, bool ac) override {
        UniqueRegKey key;
        if (!ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        const DWORD result = RegOpenKeyExW(m_root.get(), kPoliciesKey, 0, kAccess, key.put());
        if (result == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        return result == ERROR_SUCCESS ? DeleteValue(key.get(), ValueName(setting, ac).c_str())
                                       : result;
    }

    std::vector<PolicyOverride> Policies() const override {
        std::vector<PolicyOverride> policies;
        UniqueRegKey key;
        if (RegOpenKeyExW(m_root.get(), kPoliciesKey, 0, kAccess, key.put()) != ERROR_SUCCESS)
            return policies;
        for (int setting = 0; setting < kSimSettingCount; ++setting)
            for (const bool ac : {true, false}) {
                DWORD value = 0;
                if (ReadValue(key.get(), setting, ac, value) == ERROR_SUCCESS)
                    policies.push_back(PolicyOverride{setting, ac, value});
            }
        return policies;
    }

    PowerEvents Events() const override {
        PowerEvents events;
        events.activations = ReadNumber(m_root.get(), kActivationsValue, 0);
        events.suspends = ReadNumber(m_root.get(), kSuspendsValue, 0);
        events.resumes = ReadNumber(m_root.get(), kResumesValue, 0);
        events.source = ReadNumber(m_root.get(), kSourceValue, kSimMainsPower);
        return events;
    }

    DWORD SetPowerSource(DWORD source) override {
        if (!ValidPowerSource(source))
            return ERROR_INVALID_PARAMETER;
        return WriteNumber(m_root.get(), kSourceValue, source);
    }

    DWORD Count(MachineEvent event) override {
        return RaiseCount(m_root.get(),
                          event == MachineEvent::Suspend ? kSuspendsValue : kResumesValue);
    }

    std::vector<DWORD> Listeners() const override {
        std::vector<DWORD> listeners;
        UniqueRegKey key;
        if (RegOpenKeyExW(m_root.get(), kListenersKey, 0, kAccess, key.put()) != ERROR_SUCCESS)
            return listeners;
        for (DWORD index = 0;; ++index) {
            wchar_t name[16] = {};
            DWORD length = static_cast<DWORD>(std::size(name));
            const DWORD result =
                RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS)
                break;
            if (result != ERROR_SUCCESS)
                continue;
            wchar_t* end = nullptr;
            const unsigned long id = std::wcstoul(name, &end, 10);
            if (end != name && *end == L'\0')
                listeners.push_back(static_cast<DWORD>(id));
        }
        return listeners;
    }

    DWORD AddListener(DWORD processId) override {
        UniqueRegKey key;
        const DWORD result = RegCreateKeyExW(m_root.get(), kListenersKey, 0, nullptr, 0, kAccess,
                                             nullptr, key.put(), nullptr);
        if (result != ERROR_SUCCESS)
            return result;
        return WriteNumber(key.get(), std::to_wstring(processId).c_str(), 0);
    }

    DWORD RemoveListener(DWORD processId) override {
        UniqueRegKey key;
        const DWORD result = RegOpenKeyExW(m_root.get(), kListenersKey, 0, kAccess, key.put());
        if (result == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        return result == ERROR_SUCCESS ? DeleteValue(key.get(), std::to_wstring(processId).c_str())
                                       : result;
    }

private:
    static std::wstring SchemePath(const GUID& scheme) {
        return std::wstring(kSchemesKey) + L"\\" + GuidString(scheme);
    }

    DWORD OpenScheme(const GUID& scheme, UniqueRegKey& key) const {
        return RegOpenKeyExW(m_root.get(), SchemePath(scheme).c_str(), 0, kAccess, key.put());
    }

    static DWORD ReadValue(HKEY key, int setting, bool ac, DWORD& value) {
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        const DWORD result = RegQueryValueExW(key, ValueName(setting, ac).c_str(), nullptr, &type,
                                              reinterpret_cast<BYTE*>(&data), &size);
        if (result != ERROR_SUCCESS)
            return result;
        if (type != REG_DWORD || size != sizeof data)
            return ERROR_INVALID_DATA;
        value = data;
        return ERROR_SUCCESS;
    }

    // Copies the stored values of the scheme under `scheme` into the in-effect ones.
    DWORD PutIntoEffect(HKEY scheme) {
        UniqueRegKey inEffect;
        DWORD result = RegCreateKeyExW(m_root.get(), kInEffectKey, 0, nullptr, 0, kAccess, nullptr,
                                       inEffect.put(), nullptr);
        for (int s = 0; s < kSimSettingCount && result == ERROR_SUCCESS; ++s) {
            for (const bool ac : {true, false}) {
                DWORD value = 0;
                result = ReadValue(scheme, s, ac, value);
                if (result == ERROR_SUCCESS) {
                    result = WriteValue(inEffect.get(), s, ac, value);
                } else if (result == ERROR_FILE_NOT_FOUND) {
                    // Not carried by the scheme: nothing of it is in effect.
                    DeleteValue(inEffect.get(), ValueName(s, ac).c_str());
                    result = ERROR_SUCCESS;
                }
                if (result != ERROR_SUCCESS)
                    break;
            }
        }
        return result;
    }

    static DWORD WriteValue(HKEY key, int setting, bool ac, DWORD value) {
        return RegSetValueExW(key, ValueName(setting, ac).c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    DWORD WriteScheme(const GUID& scheme, const std::wstring& name, const SettingValues& ac,
                      const SettingValues& dc) {
        UniqueRegKey key;
        DWORD result = RegCreateKeyExW(m_root.get(), SchemePath(scheme).c_str(), 0, nullptr, 0,
                                       kAccess, nullptr, key.put(), nullptr);
        if (result == ERROR_SUCCESS)
            result = WriteText(key.get(), kNameValue, REG_SZ, name);
        for (int s = 0; s < kSimSettingCount && result == ERROR_SUCCESS; ++s) {
            result = WriteValue(key.get(), s, true, ac[s]);
            if (result == ERROR_SUCCESS)
                result = WriteValue(key.get(), s, false, dc[s]);
        }
        return result;
    }

    DWORD DeleteScheme(const GUID& scheme) {
        UniqueRegKey schemes;
        DWORD result = RegOpenKeyExW(m_root.get(), kSchemesKey, 0, kAccess | DELETE, schemes.put());
        if (result == ERROR_SUCCESS)
            result = RegDeleteKeyExW(schemes.get(), GuidString(scheme).c_str(), kView, 0);
        return result;
    }

    // The scheme GUIDs of the order value; unreadable entries are skipped.
    std::vector<GUID> ReadOrder() const {
        std::vector<GUID> order;
        std::wstring text;
        if (ReadText(m_root.get(), kOrderValue, REG_MULTI_SZ, text) != ERROR_SUCCESS)
            return order;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find(L'\0', start), text.size());
            if (const auto guid = ParseGuid(text.substr(start, end - start)))
                order.push_back(*guid);
            start = end + 1;
        }
        return order;
    }

    std::optional<DWORD> OrderVersion() const {
        DWORD version = 0;
        DWORD size = sizeof version;
        DWORD type = 0;
        if (RegQueryValueExW(m_root.get(), kOrderVersionValue, nullptr, &type,
                             reinterpret_cast<BYTE*>(&version), &size) != ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof version)
            return std::nullopt;
        return version;
    }

    // Enumerating the schemes asks for each one by its place: the order is read again only
    // when another process (or this one) has changed it since, which its version tells, so that
    // a walk over the schemes does not read and parse the whole order at every step.
    const std::vector<GUID>& Order() const {
        const std::optional<DWORD> version = OrderVersion();
        if (version && m_orderVersion == version)
            return m_order;
        m_order = ReadOrder();
        m_orderVersion = version; // none: read again next time
        return m_order;
    }

    // The version changes before the order does: should the order's write fail, every process
    // reads it again and finds it as it was. The new version, or none when it cannot be set.
    std::optional<DWORD> NewOrderVersion() {
        m_orderVersion.reset();
        const DWORD version = OrderVersion().value_or(0) + 1;
        if (RegSetValueExW(m_root.get(), kOrderVersionValue, 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&version),
                           sizeof version) != ERROR_SUCCESS)
            return std::nullopt;
        return version;
    }

    DWORD WriteOrder(const std::vector<GUID>& order) {
        const std::optional<DWORD> version = NewOrderVersion();
        if (!version)
            return ERROR_WRITE_FAULT;
        std::wstring text;
        for (const GUID& g : order) {
            text += GuidString(g);
            text += L'\0';
        }
        // An empty multi-string is a lone terminator; WriteText adds the last one.
        const DWORD result = WriteText(m_root.get(), kOrderValue, REG_MULTI_SZ, text);
        if (result == ERROR_SUCCESS) {
            m_order = order;
            m_orderVersion = version;
        }
        return result;
    }

    UniqueRegKey m_root;
    // The order as this process last read or wrote it, and its version then.
    mutable std::vector<GUID> m_order;
    mutable std::optional<DWORD> m_orderVersion;
};

} // namespace

SharedStore OpenSharedStore() {
    UniqueRegKey root;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharedStoreKey, 0, kAccess, root.put()) != ERROR_SUCCESS)
        return {};
    UniqueHandle lock(CreateMutexW(nullptr, FALSE, kSharedStoreMutex));
    if (!lock)
        return {};
    SharedStore shared;
    shared.store = std::make_unique<RegistrySchemeStore>(std::move(root));
    shared.lock = std::move(lock);
    return shared;
}

DWORD LoadStandardSchemes(SchemeStore& store) {
    store.Clear();
    for (const StandardScheme& s : kStandardSchemes) {
        const DWORD result = store.Add(s.id, s.name, s.ac, s.dc);
        if (result != ERROR_SUCCESS)
            return result;
    }
    return store.SetActive(kBalancedScheme);
}

} // namespace ksidle::sim
