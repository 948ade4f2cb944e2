#include "scheme_store.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace ksidle::sim {
namespace {

struct Scheme {
    GUID id;
    std::wstring name;
    SettingValues ac;
    SettingValues dc;
};

// Finds the refusal of one value.
auto OfValue(const GUID& scheme, int setting, bool ac) {
    return [&scheme, setting, ac](const WriteRefusal& r) {
        return IsEqualGUID(r.scheme, scheme) && r.setting == setting && r.ac == ac;
    };
}

// Schemes held in this process's memory, in insertion order.
class ProcessStore final : public SchemeStore {
public:
    void Clear() override {
        m_schemes.clear();
        m_hasActive = false;
        m_inEffect.reset();
        m_refusals.clear();
    }

    DWORD Add(const GUID& scheme, const std::wstring& friendlyName, const SettingValues& ac,
              const SettingValues& dc) override {
        if (Find(scheme) != nullptr)
            return ERROR_ALREADY_EXISTS;
        m_schemes.push_back(Scheme{scheme, friendlyName, ac, dc});
        return ERROR_SUCCESS;
    }

    DWORD Remove(const GUID& scheme) override {
        const auto found = std::find_if(m_schemes.begin(), m_schemes.end(),
                                        [&](const Scheme& s) { return IsEqualGUID(s.id, scheme); });
        if (found == m_schemes.end())
            return ERROR_FILE_NOT_FOUND;
        m_schemes.erase(found);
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
        m_inEffect = InEffect{found->ac, found->dc};
        return ERROR_SUCCESS;
    }

    DWORD Value(const GUID& scheme, int setting, bool ac, DWORD& value) const override {
        const Scheme* found = Find(scheme);
        if (found == nullptr || !ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        value = (ac ? found->ac : found->dc)[setting];
        return ERROR_SUCCESS;
    }

    DWORD SetValue(const GUID& scheme, int setting, bool ac, DWORD value) override {
        Scheme* found = Find(scheme);
        if (found == nullptr || !ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        (ac ? found->ac : found->dc)[setting] = value;
        return ERROR_SUCCESS;
    }

    DWORD ValueInEffect(int setting, bool ac, DWORD& value) const override {
        if (!m_inEffect || !ValidSetting(setting))
            return ERROR_FILE_NOT_FOUND;
        value = (ac ? m_inEffect->ac : m_inEffect->dc)[setting];
        return ERROR_SUCCESS;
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

private:
    struct InEffect {
        SettingValues ac;
        SettingValues dc;
    };

    const Scheme* Find(const GUID& scheme) const {
        for (const Scheme& s : m_schemes) {
            if (IsEqualGUID(s.id, scheme))
                return &s;
        }
        return nullptr;
    }
    Scheme* Find(const GUID& scheme) {
        return const_cast<Scheme*>(static_cast<const ProcessStore*>(this)->Find(scheme));
    }

    std::vector<Scheme> m_schemes;
    GUID m_active{};
    bool m_hasActive = false;
    std::optional<InEffect> m_inEffect;
    std::vector<WriteRefusal> m_refusals;
};

} // namespace

std::unique_ptr<SchemeStore> CreateProcessStore() {
    return std::make_unique<ProcessStore>();
}

} // namespace ksidle::sim
