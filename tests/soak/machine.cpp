#include "machine.h"

#include "unique_resource.h"
#include "text.h"
#include "proc_address.h"

#include "idle_setting_table.h"
#include "program_support.h"

#include "power_policy_api.h"

#include <stdexcept>

namespace ksidle::soak {
namespace {

constexpr DWORD kLockPatienceMs = 60000;

const GUID& SettingId(std::size_t value) {
    return kIdleSettings[SettingOfValue(value)].id;
}

std::string NameOf(HMODULE library, const GUID& scheme) {
    const auto readName =
        ProcAddress<decltype(&::PowerReadFriendlyName)>(library, "PowerReadFriendlyName");
    wchar_t name[128] = {};
    DWORD bytes = sizeof name - sizeof(wchar_t);
    if (readName == nullptr || readName(nullptr, &scheme, nullptr, nullptr,
                                        reinterpret_cast<UCHAR*>(name), &bytes) != ERROR_SUCCESS)
        return "?";
    return Utf8(name);
}

} // namespace

bool IsAc(std::size_t value) {
    return SourceOfValue(value) == PowerSource::Ac;
}

std::string ValueLabel(std::size_t value) {
    return ValueLabelOf(SettingOfValue(value), SourceOfValue(value));
}

bool Machine::Open(std::string& error) {
    UniqueModule loaded(LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loaded) {
        error = "PowrProf.dll cannot be loaded";
        return false;
    }
    const HMODULE library = loaded.get(); // the client keeps it loaded
    try {
        m_client = std::make_unique<sim::SimClient>(std::move(loaded));
    } catch (const std::runtime_error&) {
        error = "the system's PowrProf.dll is not the simulated library";
        return false;
    }
    if (!m_client->UsesSharedStore()) {
        error = "this prefix is no simulated machine (run scripts/simmachine.sh first)";
        return false;
    }
    const auto enumerate = ProcAddress<decltype(&::PowerEnumerate)>(library, "PowerEnumerate");
    for (ULONG index = 0; enumerate != nullptr; ++index) {
        Scheme scheme;
        DWORD size = sizeof scheme.id;
        if (enumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                      reinterpret_cast<UCHAR*>(&scheme.id), &size) != ERROR_SUCCESS)
            break;
        scheme.name = NameOf(library, scheme.id);
        m_schemes.push_back(scheme);
    }
    if (m_schemes.size() < 2) {
        error = "the simulated machine needs two schemes at least to switch between";
        return false;
    }
    m_journal = HoldJournal::Open();
    if (!m_journal) {
        error = "the hold journal's lock cannot be made";
        return false;
    }
    return true;
}

std::size_t Machine::IndexOf(const GUID& scheme) const {
    for (std::size_t i = 0; i < m_schemes.size(); ++i)
        if (IsEqualGUID(m_schemes[i].id, scheme))
            return i;
    return m_schemes.size();
}

std::unique_ptr<JournalSession> Machine::Lock() const {
    const ULONGLONG until = GetTickCount64() + kLockPatienceMs;
    do {
        if (auto session = m_journal->Lock())
            return session;
    } while (GetTickCount64() < until);
    throw std::runtime_error("the hold journal stayed locked for a minute");
}

Look Machine::Read(const JournalSession& journal) const {
    Look look;
    look.active = m_client->Active();
    for (const Scheme& scheme : m_schemes) {
        ValueRow values{};
        for (std::size_t i = 0; i < kValueCount; ++i)
            values[i] = m_client->Value(scheme.id, SettingId(i), IsAc(i));
        look.values.push_back(values);
    }
    for (std::size_t i = 0; i < kValueCount; ++i)
        look.inEffect[i] = m_client->ValueInEffect(SettingId(i), IsAc(i));
    look.holds.resize(m_schemes.size());
    JournalContents contents = journal.ReadAll();
    look.badEntries = contents.bad.size();
    for (HoldRecord& record : contents.records) {
        const std::size_t index = IndexOf(record.scheme);
        if (index < m_schemes.size())
            look.holds[index] = std::move(record);
        else
            ++look.badEntries; // a record of a scheme that this machine never had
    }
    return look;
}

void Machine::SetValue(std::size_t scheme, std::size_t value, DWORD number) const {
    if (!m_client->SetValue(m_schemes[scheme].id, SettingId(value), IsAc(value), number))
        throw std::runtime_error("the simulated library refused an edit of " +
                                 m_schemes[scheme].name);
    if (IsEqualGUID(m_client->Active(), m_schemes[scheme].id))
        Activate(scheme);
}

void Machine::Activate(std::size_t scheme) const {
    if (!m_client->SetActive(m_schemes[scheme].id))
        throw std::runtime_error("the simulated library refused to activate " +
                                 m_schemes[scheme].name);
}

} // namespace ksidle::soak
