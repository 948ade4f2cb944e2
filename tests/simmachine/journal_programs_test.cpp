// A capture program that the program lists leave out, as a process of its own (a copy of the
// holder under another file name): its plug-ins are plug-ins all the same and hold nothing, in
// either mode, while a program that holds holds beside it; its next first plug-in decides again.
#include "journal_fixture.h"

#include "configuration.h"
#include "program_lists.h"
#include "temporary_files.h"
#include "unique_resource.h"

#include <memory>
#include <string>

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);

// The policy's list of programs that never hold names the copy; the configuration key stays
// missing, so that a creation of it would show.
class ProgramLeftOut : public JournalTest {
protected:
    void SetUp() override {
        JournalTest::SetUp();
        if (HasFatalFailure())
            return;
        RemovePolicy();
        const std::wstring path =
            std::wstring(kPolicyKey) + L"\\" + kProgramLists[kNeverHoldPrograms].subkey;
        UniqueRegKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        const wchar_t program[] = L"Preview.exe";
        ASSERT_EQ(RegSetValueExW(key.get(), L"1", 0, REG_SZ, reinterpret_cast<const BYTE*>(program),
                                 sizeof program),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RemovePolicy();
        JournalTest::TearDown();
    }

    static void RemovePolicy() {
        UniqueRegKey policies;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Policies", 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, policies.put()) == ERROR_SUCCESS)
            RegDeleteTreeW(policies.get(), L"Ambrel");
    }
    static bool ConfigurationKeyThere() {
        UniqueRegKey key;
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0,
                             KEY_READ | OwnArchitecture().configurationView,
                             key.put()) == ERROR_SUCCESS;
    }

    std::unique_ptr<HolderProcess> StartPreview() const {
        return std::make_unique<HolderProcess>(m_copy.Folder(), "preview", L"preview.exe",
                                               OwnArchitecture().bin + L"\\ksidle.ax");
    }

    const test::FolderOfCopies m_copy{
        L"ksidle-left-out-", {{OwnArchitecture().bin + L"\\journal_holder.exe", L"preview.exe"}}};
};

TEST_F(ProgramLeftOut, ItsPluginsHoldNothingInEitherModeAndItsNextFirstPluginDecidesAgain) {
    auto preview = StartPreview();
    preview->Hold();
    preview->ExpectCalls(0);
    EXPECT_EQ(Values(kBalancedScheme), kOwnBalanced);
    EXPECT_FALSE(ConfigurationKeyThere()) << "created by a program that does not hold";
    ExpectJournalEmpty();

    // A program that no list names holds beside it, and the left-out one's release leaves that
    // hold alone.
    auto capture = StartHolding(OwnArchitecture(), "capture");
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    preview->Release();
    preview->ExpectCalls(0);
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->holders.size(), 1u);
    EXPECT_TRUE(HasHolder(*record, capture->Pid()));
    capture->Release();
    capture->End();
    EXPECT_EQ(Values(kBalancedScheme), kOwnBalanced);

    // Holding only while a plug-in runs: a Run starts nothing either.
    ConfigureHoldWhileRunning(0);
    preview->Create();
    preview->Run();
    preview->Stop();
    preview->Run();
    preview->Release();
    preview->ExpectCalls(0);
    ExpectJournalEmpty();

    // Once the policy no longer names it, its next first plug-in holds, at its Run.
    RemovePolicy();
    preview->Hold();
    EXPECT_TRUE(
        WaitFor([&] { return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme); }));
    preview->Release();
    preview->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

} // namespace
} // namespace ksidle::simmachine
