#include "scheme_store.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace ksidle::sim {
namespace {

using Carried = std::array<bool, kSimSettingCount>;

constexpr Carried EverySetting() {
    Carried all{};
    for (bool& carried : all)
        carried = true;
    return all;
}

struct Scheme {
    GUID id;
    std::wstring name;
    SettingValues ac;
    SettingValues dc;
    Carried carried = EverySetting();
};

// Finds the refusal of one value.
auto OfValue(const GUID& scheme, int setting, bool ac) {
    return [&scheme, setting, ac](const WriteRefusal& r) {
        return IsEqualGUID(r.scheme, scheme) && r.setting == setting && r.ac == ac;
    };
}

// Any strict order serves the index.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

// Schemes held in this process's memory, in insertion order, with an index by GUID: a monitor
// cycle looks up every scheme once per value, so a search through them all would make the library,
// not its caller, the cost that grows with the schemes.
class ProcessStore final : public SchemeStore {
public:
    void Clear() override {
        m_schemes.clear();
        m_slots.clear();
        m_hasActive = false;
        m_inEffect.reset();
        m_refusals.clear();
        m_policies.clear();
        m_events.source = kSimMainsPower;
    }

    DWORD Add(const GUID& scheme, const std::wstring& friendlyName, const SettingValues& ac,
              const SettingValues& dc) override {
        if (Find(scheme) != nullptr)
            return ERROR_ALREADY_EXISTS;
        m_schemes.push_back(Scheme{scheme, friendlyName, ac, dc, EverySetting()});
        try {
            m_slots.emplace(scheme, m_schemes.size() - 1);
        } catch (...) {
            m_schemes.pop_back();
            throw;
        }
        return ERROR_SUCCESS;
    }

    DWORD Remove(const GUID& scheme) override {
        const auto slot = m_slots.find(scheme);
        if (slot == m_slots.end())
            return ERROR_FILE_NOT_FOUND;
        const std::size_t removed = slot->second;
        m_slots.erase(slot);
        m_schemes.erase(m_schemes.begin() + static_cast<std::ptrdiff_t>(removed));
        for (auto& [id, index] : m_slots) {
            if (index > removed)
                --index; // the schemes behind it moved up
        }
        if (m_hasActive && IsEqualGUID(m_active, scheme))
            m_hasActive = false;
        m_refusals.erase(
            std::remove_if(m_refusals.begin(), m_refusals.end(),
                           [&](const WriteRefusal& r) { return IsEqualGUID(r.scheme, scheme); }),
            m_refusals.end());
        return ERROR_SUCCESS;
    }

    DWORD SchemeAt(DWORD index, GUID& scheme) const override {
        if (index >= m_schemes.size())
            return ERROR_NO_MORE_ITEMS;
        scheme = m_schemes[index].id;
        return ERROR_SUCCESS;
    }

    DWORD FriendlyName(const GUID& scheme, std::wstring& name) const override {
        const Scheme* found = Find(scheme);
        if (found == nullptr)
            return ERROR_FILE_NOT_FOUND;
        name = found->name;
        return ERROR_SUCCESS;
    }

    DWORD SetFriendlyName(const GUID& scheme, const std::wstring& name) override {
        Scheme* found = Find(scheme);
        if (found == nullptr)
            return ERROR_FILE_NOT_FOUND;
        found->name = name;
        return ERROR_SUCCESS;
    }

    DWORD Active(GUID& scheme) const override {
        if (!m_hasActive)
            return ERROR_FILE_NOT_FOUND;
        scheme = m_active;
        return ERROR_SUCCESS;
    }

    DWORD SetActive(const GUID& scheme) override {
        const Scheme* found = Find(scheme);
        if (found == nullptr)
            return ERROR_FILE_NOT_FOUND;
        m_active = scheme;
        m_hasActive = true;
        m_inEffect = InEffect{found->ac, found->dc, found->carried};
        ++m_events.activations;
        return ERROR_SUCCESS;
    }

    DWORD Value(const GUID& scheme, int setting, bool ac, DWORD& value) const override {
        const Scheme* found = Find(scheme);
        if (found == nullptr || !ValidSetting(setting) || !found->carried[setting])
            return ERROR_FILE_NOT_FOUND;
        value = (ac ? found->ac : found->dc)[setting];
        return ERROR_SUCCESS;
    }

    DWORD SetValue(const GUID& scheme, int setting, bool ac, DWORD value) override {
        Scheme* found = Find(scheme);
        if (found == nullptr || !ValidSetting(setting) || !found->carried[setting])
            return ERROR_FILE_NOT_FOUND;
        (ac ? found->ac : found->dc)[setting] = value;
        return ERROR_SUCCESS;
    }

    DWORD Drop(const GUID& scheme, int setting) override {
        Scheme* found = Find(scheme);
        if (found == nullptr || !ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        found->carried[setting] = false;
        return ERROR_SUCCESS;
    }

    DWORD ValueInEffect(int setting, bool ac, DWORD& value) const override {
        if (Policy(setting, ac, value) == ERROR_SUCCESS)
            return ERROR_SUCCESS;
        if (!m_inEffect || !ValidSetting(setting) || !m_inEffect->carried[setting])
            return ERROR_FILE_NOT_FOUND;
        value = (ac ? m_inEffect->ac : m_inEffect->dc)[setting];
        return ERROR_SUCCESS;
    }

    DWORD Policy(int setting, bool ac, DWORD& value) const override {
        const auto found = m_policies.find(PolicyKey(setting, ac));
        if (found == m_policies.end())
            return ERROR_FILE_NOT_FOUND;
        value = found->second;
        return ERROR_SUCCESS;
    }

    DWORD SetPolicy(int setting, bool ac, DWORD value) override {
        if (!ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        m_policies[PolicyKey(setting, ac)] = value;
        return ERROR_SUCCESS;
    }

    DWORD LiftPolicy(int setting, bool ac) override {
        m_policies.erase(PolicyKey(setting, ac));
        return ERROR_SUCCESS;
    }

    std::vector<PolicyOverride> Policies() const override {
        std::vector<PolicyOverride> policies;
        for (const auto& [key, value] : m_policies)
            policies.push_back(PolicyOverride{key / 2, key % 2 == 0, value});
        return policies;
    }

    DWORD Refusal(const GUID& scheme, int setting, bool ac) const override {
        const auto found =
            std::find_if(m_refusals.begin(), m_refusals.end(), OfValue(scheme, setting, ac));
        return found != m_refusals.end() ? found->error : ERROR_SUCCESS;
    }

    DWORD SetRefusal(const GUID& scheme, int setting, bool ac, DWORD error) override {
        if (Find(scheme) == nullptr || !ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        const auto found =
            std::find_if(m_refusals.begin(), m_refusals.end(), OfValue(scheme, setting, ac));
        if (found != m_refusals.end() && error == ERROR_SUCCESS)
            m_refusals.erase(found);
        else if (found != m_refusals.end())
            found->error = error;
        else if (error != ERROR_SUCCESS)
            m_refusals.push_back(WriteRefusal{scheme, setting, ac, error});
        return ERROR_SUCCESS;
    }

    std::vector<WriteRefusal> Refusals() const override { return m_refusals; }

    void ClearRefusals() override { m_refusals.clear(); }

    PowerEvents Events() const override { return m_events; }

    DWORD SetPowerSource(DWORD source) override {
        if (!ValidPowerSource(source))
            return ERROR_INVALID_PARAMETER;
        m_events.source = source;
        return ERROR_SUCCESS;
    }

    DWORD Count(MachineEvent event) override {
        ++(event == MachineEvent::Suspend ? m_events.suspends : m_events.resumes);
        return ERROR_SUCCESS;
    }

    // Only this process can listen to its own schemes.
    std::vector<DWORD> Listeners() const override { return m_listeners; }

    DWORD AddListener(DWORD processId) override {
        if (std::find(m_listeners.begin(), m_listeners.end(), processId) == m_listeners.end())
            m_listeners.push_back(processId);
        return ERROR_SUCCESS;
    }

    DWORD RemoveListener(DWORD processId) override {
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), processId),
                          m_listeners.end());
        return ERROR_SUCCESS;
    }

private:
    struct InEffect {
        SettingValues ac;
        SettingValues dc;
        Carried carried;
    };

    // Orders the settings, AC before DC.
    static int PolicyKey(int setting, bool ac) { return 2 * setting + (ac ? 0 : 1); }

    const Scheme* Find(const GUID& scheme) const {
        const auto slot = m_slots.find(scheme);
        return slot != m_slots.end() ? &m_schemes[slot->second] : nullptr;
    }
    Scheme* Find(const GUID& scheme) {
        return const_cast<Scheme*>(static_cast<const ProcessStore*>(this)->Find(scheme));
    }

    std::vector<Scheme> m_schemes;
    std::map<GUID, std::size_t, GuidLess> m_slots; // index into m_schemes
    GUID m_active{};
    bool m_hasActive = false;
    std::optional<InEffect> m_inEffect;
    std::vector<WriteRefusal> m_refusals;
    std::map<int, DWORD> m_policies; // by PolicyKey
    PowerEvents m_events;
    std::vector<DWORD> m_listeners;
};

} // namespace

std::unique_ptr<SchemeStore> CreateProcessStore() {
    return std::make_unique<ProcessStore>();
}

} // namespace ksidle::sim
