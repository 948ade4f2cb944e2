// Random steps against the power manager, each checked against the oracle: the calls that reach
// the library, every scheme's values, the active scheme, the values to put back and the hold
// journal's records. A hold that leaves a record (a write-back that failed) is followed by one on
// the same machine, whose start recovers it; after each hold, every scheme holds the user's values
// wherever a give-back or a recovery settled them.
//
// KSIDLE_MODEL_SEED picks the run (a fixed one by default), KSIDLE_MODEL_STEPS its length. A
// failure prints the seed, the step and the steps of the hold it happened in.
#include "oracle.h"

#include "hold_journal.h"
#include "manager_probe.h"
#include "program_support.h"
#include "pwr_manager_tool.h"
#include "seams.h"
#include "setting_values.h"
#include "sim_client.h"
#include "sim_settings.h"
#include "test_schemes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

namespace ksidle::model {
namespace {

// The oracle keeps its own list of the settings; values go between it and the manager by index.
static_assert(static_cast<std::size_t>(kFieldCount) == kIdleSettingCount,
              "the oracle (oracle.h) knows other settings than the settings table");

constexpr std::uint32_t kDefaultSeed = 20240611;
constexpr unsigned long kDefaultSteps = 20000;

unsigned long long EnvironmentNumber(const char* name, unsigned long long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    return std::strtoull(text, nullptr, 0);
}

// The schemes a run draws from. The last differs from the null GUID in its last byte only.
constexpr std::array<GUID, 6> kPool = {{
    {0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}},
    {0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}},
    {0xA1841308, 0x3541, 0x4FAB, {0xBC, 0x81, 0xF7, 0x15, 0x56, 0xF2, 0x0B, 0x4A}},
    {0x0D3B4A5C, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}},
    {0xE0000001, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {0x00000000, 0x0000, 0x0000, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
}};
constexpr const char* kLetters = "ABCDEF";
constexpr std::array<const char*, 4> kNames = {"Balanced", "Power saver", "High performance",
                                               "Quiet"};

// Few values per field, so that edits often meet the configured values, the record defaults and
// each other; one has the high bit set. Idle disable and threshold scaling are 0 or 1.
constexpr std::array<DWORD, 3> kDomains[] = {
    {50000, 30000, 4000000000u}, {40, 99, 20}, {40, 10, 30}, {0, 1, 1}, {0, 1, 0}, {15, 0, 3},
};
static_assert(std::size(kDomains) == kFieldCount, "a field has no values to draw from");
constexpr std::array<DWORD, 4> kErrors = {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
                                          ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA};

BYTE g_lineStatus = 1;
BOOL WINAPI ReadLineStatus(LPSYSTEM_POWER_STATUS status) {
    *status = SYSTEM_POWER_STATUS{};
    status->ACLineStatus = g_lineStatus;
    return TRUE;
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::string Letter(const GUID& guid) {
    for (std::size_t i = 0; i < kPool.size(); ++i)
        if (IsEqualGUID(kPool[i], guid))
            return std::string(1, kLetters[i]);
    return GuidKey(guid);
}

// A logged call as the oracle writes its calls.
std::string CallText(const SimCall& call) {
    const int setting =
        call.hasSetting
            ? sim::IdleSettingIndex(call.hasSubgroup ? &call.subgroup : nullptr, call.setting)
            : -1;
    const bool write = call.function == kWriteAcIndex || call.function == kWriteDcIndex;
    const bool enumerate = call.function == kEnumerate;
    // A setting outside the processor subgroup's idle settings prints as "?".
    std::string text = model::CallText(call.function, call.hasScheme ? &call.scheme : nullptr,
                                       call.hasSetting && setting < 0 ? kFieldCount : setting,
                                       write ? &call.value : nullptr,
                                       enumerate ? &call.index : nullptr, call.result == 0);
    if (call.rootKey != nullptr)
        text += " (root key given)";
    return text;
}

ProcessorIdleSettings Settings(const Values& v) {
    return test::SettingsOf(v);
}

// A journal record in the oracle's terms.
JournalRecord Seen(const HoldRecord& r) {
    JournalRecord record;
    record.guid = r.scheme;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i) {
        const bool ac = SourceOfValue(i) == PowerSource::Ac;
        const std::size_t f = SettingOfValue(i);
        (ac ? record.ac : record.dc)[f] = ValueAt(r.toPutBack, i);
        (ac ? record.acUnread : record.dcUnread)[f] = (r.neverRead & (1u << i)) != 0;
    }
    for (const HolderEntry& h : r.holders) {
        JournalRecord::Holder holder;
        holder.gone = h.id.processId == 0;
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            (SourceOfValue(i) == PowerSource::Ac ? holder.ac : holder.dc)[SettingOfValue(i)] =
                ValueAt(h.written, i);
        record.holders.push_back(holder);
    }
    return record;
}

// The manager's record in the oracle's terms.
Record Seen(const SchemeRecord& s) {
    return Record{s.schemeGuid, s.friendlyName, test::ValuesOf(s.acSettings),
                  test::ValuesOf(s.dcSettings), s.isActive};
}

// One run: a series of holds, each on a freshly drawn machine: the manager is made, started,
// driven through random steps and stopped.
class ModelRun {
public:
    ModelRun(std::uint32_t seed, unsigned long steps)
        : m_seed(seed), m_steps(steps), m_random(seed) {}

    // Empty when every step agreed with the oracle, else what went wrong.
    std::string Go() {
        while (m_step < m_steps && m_failure.empty())
            Hold();
        return m_failure;
    }

    unsigned long Steps() const { return m_step; }
    const Manager::Tally& Cycles() const { return m_tally; }

private:
    DWORD Below(DWORD n) { return static_cast<DWORD>(m_random() % n); }
    bool Chance(DWORD percent) { return Below(100) < percent; }
    DWORD AnyValue(int field) { return kDomains[field][Below(3)]; }
    Values AnyValues() {
        Values v{};
        for (int f = 0; f < kFieldCount; ++f)
            v[f] = AnyValue(f);
        return v;
    }

    void Hold() {
        m_session.clear();
        if (m_journal.empty()) {
            NewMachine();
        } else {
            // What a failed write-back left in the journal is the next holder's to give back.
            Note("next hold on the same machine, " + std::to_string(m_journal.size()) +
                 " journal record(s) left");
            if (Chance(75)) {
                Note("clear failures");
                m_client.ClearFailures();
                m_machine.ClearFailures();
            }
        }
        Note("construct");
        m_manager = std::make_unique<PwrManagerTool>();
        m_oracle = std::make_unique<Manager>(m_machine, m_journal);
        if (!Check(true))
            return;
        if (Chance(15))
            RandomFailureOrLine();
        // Now and then the start's snapshot misses a value, which the hold then writes over
        // without ever learning it; when its write-back fails too, the record keeps it as never
        // read, and no recovery may write it.
        if (Chance(20)) {
            Fail(Chance(50) ? kReadAcIndex : kReadDcIndex,
                 1 + Below(kFieldCount * static_cast<DWORD>(m_machine.Schemes().size())));
            if (Chance(50)) {
                Fail(kWriteAcIndex, 0);
                Fail(kWriteDcIndex, 0);
            }
        }
        Start();
        const DWORD length = 3 + Below(60);
        for (DWORD i = 0; i < length && m_failure.empty() && m_step < m_steps; ++i)
            RandomStep();
        if (!m_failure.empty())
            return;
        Note("stop");
        m_manager->StopMonitor();
        m_oracle->StopMonitor();
        if (!Check(true) || !CheckValuesAreTheUsers())
            return;
        const Manager::Tally& t = m_oracle->Cycles();
        m_tally.unchanged += t.unchanged;
        m_tally.notFound += t.notFound;
        m_tally.switched += t.switched;
        m_tally.right += t.right;
        m_tally.edited += t.edited;
        m_tally.recorded += t.recorded;
        m_tally.left += t.left;
        m_tally.recovered += t.recovered;
        m_tally.neverRead += t.neverRead;
        m_manager.reset();
        m_oracle.reset();
    }

    void NewMachine() {
        m_client.Reset();
        m_machine.Clear();
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
        Note("new machine on mains power");
        const DWORD schemes = 1 + Below(4);
        for (DWORD i = 0; i < schemes; ++i)
            AddScheme(static_cast<int>(i), false);
        if (Chance(92)) {
            const GUID& guid = kPool[Below(schemes)];
            Note("switch " + Letter(guid));
            Activate(guid);
        }
        SetLine(1);
        while (Chance(25))
            RandomFailureOrLine();
    }

    void Note(const std::string& step) {
        ++m_step;
        m_session.push_back(std::to_string(m_step) + ": " + step);
    }

    void AddScheme(int pool, bool activate) {
        const GUID& guid = kPool[pool];
        const Machine::Scheme scheme{guid, kNames[Below(kNames.size())], AnyValues(), AnyValues()};
        Note("add " + Letter(guid) + " \"" + scheme.name + "\" ac " + ValuesText(scheme.ac) +
             " dc " + ValuesText(scheme.dc) + (activate ? " and make it active" : ""));
        if (!m_client.AddScheme(guid, Wide(scheme.name), scheme.ac, scheme.dc))
            Fault("the simulated library refused to add a scheme");
        m_machine.Add(scheme);
        if (m_oracle)
            m_oracle->UserRemoved(guid);
        if (activate)
            Activate(guid);
    }

    void Activate(const GUID& guid) {
        m_client.SetActive(guid);
        m_machine.Activate(guid);
    }

    void SetLine(BYTE status) {
        g_lineStatus = status;
        m_machine.SetLineStatus(status);
    }

    const GUID& AnyScheme() {
        const auto& schemes = m_machine.Schemes();
        return schemes[Below(static_cast<DWORD>(schemes.size()))].guid;
    }

    void Fail(int entry, DWORD nth) {
        const DWORD error = kErrors[Below(kErrors.size())];
        Note(std::string("fail ") + sim::SimFunctionName(entry) +
             (nth == 0 ? " on every call" : " on call " + std::to_string(nth)) + " with " +
             std::to_string(error));
        m_client.Fail(entry, nth, error);
        m_machine.Fail(entry, nth);
    }

    void RandomFailureOrLine() {
        const DWORD pick = Below(100);
        if (pick < 50) {
            // Mostly early calls, which land inside the next refresh or write.
            const DWORD nth = Chance(25) ? 0 : 1 + Below(Chance(50) ? 8 : 40);
            Fail(static_cast<int>(Below(kEntryCount)), nth);
        } else if (pick < 60) {
            // No write takes effect, so the scheme keeps showing the values to put back.
            Fail(kWriteAcIndex, 0);
            Fail(kWriteDcIndex, 0);
        } else {
            const BYTE status = Chance(45) ? 1 : Chance(80) ? 0 : 255;
            Note("line status " + std::to_string(status));
            SetLine(status);
        }
    }

    void Start() {
        const bool acOverride = Chance(20);
        const bool dcOverride = Chance(20);
        const Values ac = AnyValues();
        const Values dc = AnyValues();
        Note(std::string("start") + (acOverride ? " ac " + ValuesText(ac) : "") +
             (dcOverride ? " dc " + ValuesText(dc) : ""));
        const ProcessorIdleSettings acSettings = Settings(ac);
        const ProcessorIdleSettings dcSettings = Settings(dc);
        m_manager->StartMonitor(acOverride ? &acSettings : nullptr,
                                dcOverride ? &dcSettings : nullptr);
        m_oracle->StartMonitor(acOverride ? &ac : nullptr, dcOverride ? &dc : nullptr);
        Check(true);
    }

    void RandomStep() {
        const DWORD pick = Below(100);
        const auto& schemes = m_machine.Schemes();
        if (pick < 35) {
            Note("cycle");
            m_manager->CheckForChanges();
            m_oracle->CheckForChanges();
            Check();
        } else if (pick < 62) {
            if (schemes.empty())
                return;
            // Mostly the active scheme, and now and then several values before one cycle.
            const std::optional<GUID> active = m_machine.Active();
            const GUID guid = active && Chance(65) ? *active : AnyScheme();
            const DWORD edits = Chance(30) ? 2 + Below(4) : 1;
            for (DWORD i = 0; i < edits; ++i) {
                const bool ac = Chance(50);
                const int field = static_cast<int>(Below(kFieldCount));
                const DWORD value = AnyValue(field);
                Note("edit " + Letter(guid) + (ac ? " ac " : " dc ") + FieldName(field) + " " +
                     std::to_string(value));
                m_client.SetValue(guid, sim::kIdleSettingIds[field], ac, value);
                m_machine.Set(guid, ac, field, value);
                m_oracle->UserEdit(guid, ac, field, value);
            }
        } else if (pick < 69) {
            if (schemes.empty())
                return;
            const GUID guid = AnyScheme();
            Note("switch " + Letter(guid));
            Activate(guid);
        } else if (pick < 74) {
            std::vector<int> absent;
            for (std::size_t i = 0; i < kPool.size(); ++i)
                if (m_machine.Find(kPool[i]) == nullptr)
                    absent.push_back(static_cast<int>(i));
            if (!absent.empty())
                AddScheme(absent[Below(static_cast<DWORD>(absent.size()))], Chance(50));
        } else if (pick < 77) {
            if (schemes.empty())
                return;
            const GUID guid = AnyScheme();
            Note("remove " + Letter(guid));
            m_client.RemoveScheme(guid);
            m_machine.Remove(guid);
            m_oracle->UserRemoved(guid);
        } else if (pick < 78) {
            if (schemes.empty())
                return;
            const GUID guid = AnyScheme();
            const std::string name = kNames[Below(kNames.size())];
            Note("rename " + Letter(guid) + " \"" + name + "\"");
            m_client.SetFriendlyName(guid, Wide(name));
            m_machine.Rename(guid, name);
        } else if (pick < 93) {
            RandomFailureOrLine();
        } else {
            Note("clear failures");
            m_client.ClearFailures();
            m_machine.ClearFailures();
        }
    }

    // Compares the library's log, the schemes, the active scheme and the values to put back.
    bool Check(bool withJournal = false) {
        std::ostringstream out;
        std::vector<std::string> seen;
        for (const SimCall& call : m_client.Log())
            seen.push_back(CallText(call));
        m_client.ClearLog();
        const std::vector<std::string> expected = m_machine.TakeCalls();
        if (seen != expected) {
            std::size_t same = 0;
            while (same < seen.size() && same < expected.size() && seen[same] == expected[same])
                ++same;
            out << "calls differ from call " << same + 1 << "\n  expected:";
            for (std::size_t i = same; i < expected.size() && i < same + 12; ++i)
                out << "\n    " << expected[i];
            out << "\n  made:";
            for (std::size_t i = same; i < seen.size() && i < same + 12; ++i)
                out << "\n    " << seen[i];
            out << "\n";
        }
        for (const Machine::Scheme& scheme : m_machine.Schemes()) {
            for (const bool ac : {true, false}) {
                Values held{};
                for (int f = 0; f < kFieldCount; ++f)
                    held[f] = m_client.Value(scheme.guid, sim::kIdleSettingIds[f], ac);
                const Values& want = ac ? scheme.ac : scheme.dc;
                if (held != want)
                    out << "scheme " << Letter(scheme.guid) << (ac ? " ac " : " dc ") << "holds "
                        << ValuesText(held) << ", expected " << ValuesText(want) << "\n";
            }
        }
        const GUID active = m_client.Active();
        const std::optional<GUID> want = m_machine.Active();
        if (!IsEqualGUID(active, want.value_or(GUID_NULL)))
            out << "active scheme " << Letter(active) << ", expected "
                << (want ? Letter(*want) : "none") << "\n";
        const Record applied = Seen(PwrManagerToolProbe::Applied(*m_manager));
        if (applied != m_oracle->Applied())
            out << "values to put back " << RecordText(applied) << ",\n  expected "
                << RecordText(m_oracle->Applied()) << "\n";
        if (PwrManagerToolProbe::Stopped(*m_manager) != m_oracle->Stopped())
            out << "stopped " << PwrManagerToolProbe::Stopped(*m_manager) << ", expected "
                << m_oracle->Stopped() << "\n";
        if (withJournal)
            CompareJournal(out);
        if (!out.str().empty())
            Fault(out.str());
        return m_failure.empty();
    }

    // The journal's records as the registry holds them, against the oracle's, in the order the
    // journal lists them.
    void CompareJournal(std::ostringstream& out) {
        std::vector<std::string> held;
        const std::unique_ptr<JournalSession> session = JournalSession::Begin();
        if (!session) {
            out << "the journal cannot be opened\n";
            return;
        }
        const JournalContents contents = session->ReadAll();
        for (const BadEntry& bad : contents.bad)
            held.push_back("bad entry: " + bad.why);
        for (const HoldRecord& record : contents.records)
            held.push_back(JournalRecordText(Seen(record)));
        std::vector<std::string> want;
        for (const auto& entry : m_journal)
            want.push_back(JournalRecordText(entry.second));
        if (held == want)
            return;
        out << "journal differs\n  expected:";
        for (const std::string& line : want)
            out << "\n    " << line;
        out << "\n  holds:";
        for (const std::string& line : held)
            out << "\n    " << line;
        out << "\n";
    }

    // Once the last holder is gone, every field that a give-back or a recovery settled holds
    // the value it settled on, as long as no record is left for that scheme's next holder.
    bool CheckValuesAreTheUsers() {
        std::ostringstream out;
        for (const auto& [key, owed] : m_oracle->OwedValues()) {
            // A lambda may not capture a structured binding in C++17 (clang says so).
            const auto& wanted = key;
            const auto scheme =
                std::find_if(m_machine.Schemes().begin(), m_machine.Schemes().end(),
                             [&](const Machine::Scheme& s) { return GuidKey(s.guid) == wanted; });
            if (scheme == m_machine.Schemes().end() || m_journal.count(key) != 0)
                continue;
            for (const bool ac : {true, false}) {
                for (int f = 0; f < kFieldCount; ++f) {
                    if (!(ac ? owed.acSettled : owed.dcSettled)[f])
                        continue;
                    const DWORD held = m_client.Value(scheme->guid, sim::kIdleSettingIds[f], ac);
                    const DWORD want = (ac ? owed.ac : owed.dc)[f];
                    if (held != want)
                        out << "after the last holder, scheme " << Letter(scheme->guid)
                            << (ac ? " ac " : " dc ") << FieldName(f) << " holds " << held
                            << ", not the user's " << want << "\n";
                }
            }
        }
        if (!out.str().empty())
            Fault(out.str());
        return m_failure.empty();
    }

    void Fault(const std::string& what) {
        if (!m_failure.empty())
            return;
        std::ostringstream out;
        out << "seed " << m_seed << ", step " << m_step << ":\n" << what << "steps of this hold:\n";
        for (const std::string& step : m_session)
            out << "  " << step << "\n";
        out << "repeat with KSIDLE_MODEL_SEED=" << m_seed << " KSIDLE_MODEL_STEPS=" << m_step;
        m_failure = out.str();
    }

    std::uint32_t m_seed;
    unsigned long m_steps;
    std::mt19937 m_random;
    unsigned long m_step = 0;
    std::vector<std::string> m_session;
    std::string m_failure;
    sim::SimClient m_client;
    Machine m_machine;
    std::unique_ptr<PwrManagerTool> m_manager;
    std::unique_ptr<Manager> m_oracle;
    Journal m_journal; // outlives the holds, as the registry's does
    Manager::Tally m_tally;
};

class Model : public testing::Test {
protected:
    void SetUp() override {
        Seams().getSystemPowerStatus = &ReadLineStatus;
        Seams().giveBackCountName = m_countName.c_str();
    }
    void TearDown() override { ResetSeams(); }

    // The configuration the manager reads stays empty: the configured defaults.
    tools::PredefinedKeyOverride m_hklm{HKEY_LOCAL_MACHINE,
                                        L"Software\\ksidle-tests\\model-" +
                                            std::to_wstring(GetCurrentProcessId())};
    // The journal and the count of give-backs are this test's own: another program's holds
    // would add calls that no rule predicts.
    tools::PredefinedKeyOverride m_hkcu{HKEY_CURRENT_USER,
                                        L"Software\\ksidle-tests\\model-user-" +
                                            std::to_wstring(GetCurrentProcessId())};
    std::wstring m_countName =
        L"Local\\ksidle-tests.model." + std::to_wstring(GetCurrentProcessId());
};

TEST_F(Model, RandomStepsFollowTheRules) {
    const auto seed =
        static_cast<std::uint32_t>(EnvironmentNumber("KSIDLE_MODEL_SEED", kDefaultSeed));
    const auto steps =
        static_cast<unsigned long>(EnvironmentNumber("KSIDLE_MODEL_STEPS", kDefaultSteps));
    ModelRun run(seed, steps);
    const auto began = std::chrono::steady_clock::now();
    const std::string failure = run.Go();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(failure.empty()) << failure;
    const Manager::Tally& t = run.Cycles();
    std::printf("seed %u: %lu steps in %.2f s; cycles: %u unchanged, %u active scheme not found, "
                "%u switches, %u values right, %u edits taken, %u recorded values found; "
                "journal: %u records left, %u values recovered, %u never read left alone\n",
                seed, run.Steps(), took.count(), t.unchanged, t.notFound, t.switched, t.right,
                t.edited, t.recorded, t.left, t.recovered, t.neverRead);
}

// One failed PowerEnumerate while the manager is made leaves the active scheme out of its first
// snapshot. Were the first cycle to take the scheme over as if the user had switched to it, the
// configured values that the start has just written would become its own, and the release would
// write those instead of the user's.
TEST_F(Model, OwnValuesComeBackWhenTheFirstSnapshotMissedTheScheme) {
    sim::SimClient client;
    client.Reset();
    const Values own = test::kAcA; // none of them a configured value
    ASSERT_TRUE(client.AddScheme(kPool[0], L"Balanced", own, own));
    ASSERT_TRUE(client.SetActive(kPool[0]));
    client.Fail(kEnumerate, 1, ERROR_ACCESS_DENIED);
    {
        PwrManagerTool manager;
        manager.StartMonitor(nullptr, nullptr);
        manager.CheckForChanges();
        manager.StopMonitor();
    }
    for (const bool ac : {true, false}) {
        Values held{};
        for (int f = 0; f < kFieldCount; ++f)
            held[f] = client.Value(kPool[0], sim::kIdleSettingIds[f], ac);
        EXPECT_EQ(ValuesText(held), ValuesText(own)) << (ac ? "AC" : "DC");
    }
}

} // namespace
} // namespace ksidle::model
