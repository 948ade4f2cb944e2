// ksidle-hold --status and --recover on the simulated library in memory, where a failing write
// can be had: what they print and their exit codes for the cases a separate process cannot set
// up. Each test program has a current-user key, and so a journal, of its own.
#include "journal_commands.h"

#include "hold_journal.h"
#include "holder_identity.h"
#include "idle_setting_table.h"
#include "sim_client.h"
#include "sim_settings.h"
#include "standard_schemes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace ksidle::hold {
namespace {

constexpr int kComplete = 0;
constexpr int kNotComplete = 1;
constexpr GUID kGoneScheme = {0x5EED0001, 0x0001, 0x0001, {0, 0, 0, 0, 0, 0, 0, 9}};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Printed {
    int exitCode = 0;
    std::string out;
};

// Runs a command with its output caught in a temporary file.
Printed Capture(int (*command)(std::FILE*, std::FILE*)) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file)
        throw std::runtime_error("no temporary file");
    Printed printed;
    printed.exitCode = command(file.get(), file.get());
    std::rewind(file.get());
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
        printed.out.append(buffer, n);
    return printed;
}

SchemeValues StandardBalanced() {
    SchemeValues values;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(values, i) =
            (i < kIdleSettingCount ? sim::kStandardBalanced.ac : sim::kStandardBalanced.dc)[i % 5];
    return values;
}

class JournalCommands : public testing::Test {
protected:
    void SetUp() override {
        m_sim.Reset();
        ASSERT_TRUE(m_sim.LoadStandardSchemes());
    }
    void TearDown() override {
        m_sim.ClearFailures();
        RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
    }

    SchemeValues Balanced() const {
        SchemeValues values;
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            ValueAt(values, i) = m_sim.Value(sim::kBalancedScheme, sim::kIdleSettingIds[i % 5],
                                             i < kIdleSettingCount);
        return values;
    }

    // Balanced held at the configured defaults by a holder whose process id now belongs to
    // another process (this one): a holder that is gone.
    void LeaveBalancedHeld() const {
        const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
        for (std::size_t i = 0; i < kSchemeValueCount; ++i)
            m_sim.SetValue(sim::kBalancedScheme, sim::kIdleSettingIds[i % 5], i < kIdleSettingCount,
                           ValueAt(held, i));
        WriteRecord(sim::kBalancedScheme, StandardBalanced(), held);
    }

    static void WriteRecord(const GUID& scheme, const SchemeValues& toPutBack,
                            const SchemeValues& written) {
        HoldRecord record;
        record.scheme = scheme;
        record.toPutBack = toPutBack;
        HolderEntry gone = CurrentHolderEntry(written);
        gone.id.creationTime -= 1;
        record.holders.push_back(gone);
        const auto journal = JournalSession::Begin();
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->Write(record));
    }

    static std::size_t JournalValues() {
        const auto journal = JournalSession::Begin();
        const JournalContents contents = journal->ReadAll();
        return contents.records.size() + contents.bad.size();
    }

    sim::SimClient m_sim;
};

TEST_F(JournalCommands, AWriteThatFailsKeepsTheRecordUntilARecoveryGetsThrough) {
    LeaveBalancedHeld();
    m_sim.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    const Printed failed = Capture(RecoverNow);
    EXPECT_EQ(failed.exitCode, kNotComplete) << failed.out;
    EXPECT_TRUE(Contains(failed.out,
                         "AC DemoteThreshold: 99 -> 40, could not be written; kept for a "
                         "later recovery"))
        << failed.out;
    EXPECT_TRUE(Contains(failed.out, "DC DemoteThreshold: 99 -> 30, given back")) << failed.out;
    EXPECT_TRUE(Contains(failed.out, "  record kept for a later recovery")) << failed.out;
    EXPECT_TRUE(Contains(failed.out, "verdict: NOT complete")) << failed.out;
    EXPECT_EQ(JournalValues(), 1u);

    m_sim.ClearFailures();
    const Printed recovered = Capture(RecoverNow);
    EXPECT_EQ(recovered.exitCode, kComplete) << recovered.out;
    EXPECT_TRUE(Contains(recovered.out, "AC DemoteThreshold: 99 -> 40, given back"))
        << recovered.out;
    EXPECT_EQ(Balanced(), StandardBalanced());
    EXPECT_EQ(JournalValues(), 0u);
}

// What is no record and the record of a scheme that is gone are shown as such, left as they are
// by --status, and removed by --recover without a write.
TEST_F(JournalCommands, ValuesThatAreNoRecordsAndSchemesThatAreGoneAreShownThenRemoved) {
    const SchemeValues held{ConfiguredDefaults(), ConfiguredDefaults()};
    WriteRecord(kGoneScheme, StandardBalanced(), held);
    {
        const auto journal = JournalSession::Begin();
        ASSERT_TRUE(journal);
        HKEY key = nullptr;
        const std::wstring path =
            std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key),
                  ERROR_SUCCESS);
        const BYTE junk[] = {1, 2, 3};
        RegSetValueExW(key, L"junk", 0, REG_BINARY, junk, sizeof junk);
        RegCloseKey(key);
    }
    const Printed status = Capture(ShowStatus);
    EXPECT_EQ(status.exitCode, kComplete) << status.out;
    EXPECT_TRUE(Contains(status.out, "\n{5EED0001-0001-0001-0000-000000000009}\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "the scheme no longer exists: record removed without a write"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, "not a record: value \"junk\": a name that is no scheme GUID "
                                     "(a recovery removes it)"))
        << status.out;
    EXPECT_EQ(JournalValues(), 2u);

    m_sim.ClearLog();
    const Printed recover = Capture(RecoverNow);
    EXPECT_EQ(recover.exitCode, kComplete) << recover.out;
    EXPECT_TRUE(Contains(recover.out, "not a record: value \"junk\": a name that is no scheme "
                                      "GUID (removed)"))
        << recover.out;
    for (const SimCall& call : m_sim.Log())
        EXPECT_TRUE(call.function != SimFn_PowerWriteACValueIndex &&
                    call.function != SimFn_PowerWriteDCValueIndex &&
                    call.function != SimFn_PowerSetActiveScheme)
            << sim::Describe(call);
    EXPECT_EQ(JournalValues(), 0u);
}

} // namespace
} // namespace ksidle::hold
