// Holders of both architectures in one prefix: a 64-bit and a 32-bit capture program share the
// user's journal, tell each other alive from gone, and read the two views of the configuration.
#include "journal_fixture.h"

#include "standard_schemes.h"

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;

// Which architecture's holder starts (and ends) first.
struct Pairing {
    const char* name;
    bool x64First;
};
void PrintTo(const Pairing& c, std::ostream* os) {
    *os << c.name;
}

class BothArchitectures : public CrossArchitectureTest,
                          public testing::WithParamInterface<Pairing> {
protected:
    const Architecture& FirstArch() const { return GetParam().x64First ? x64 : x86; }
    const Architecture& SecondArch() const { return GetParam().x64First ? x86 : x64; }
};

INSTANTIATE_TEST_SUITE_P(, BothArchitectures,
                         testing::Values(Pairing{"X64First", true}, Pairing{"X86First", false}),
                         CaseName());

TEST_P(BothArchitectures, ShareOneRecordAndEndWithinOnePeriodWithEveryValueBack) {
    auto first = StartHolding(FirstArch(), "first");
    auto second = StartHolding(SecondArch(), "second");
    Sleep(kAfterACycleMs);
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_TRUE(HasHolder(*record, first->Pid()));
    EXPECT_TRUE(HasHolder(*record, second->Pid()));
    first->Release();
    second->Release();
    first->End();
    second->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// The 64- and the 32-bit view of the configuration key differ: the scheme stays at the first
// holder's values, and every value comes back.
TEST_P(BothArchitectures, WithDifferentConfigurationViewsHoldAtTheFirstOnesValues) {
    SchemeValues firstValues = DefaultConfigured(kBalancedScheme);
    firstValues.ac.demoteThreshold = 91;
    firstValues.ac.promoteThreshold = 12;
    SchemeValues secondValues = DefaultConfigured(kBalancedScheme);
    secondValues.ac.demoteThreshold = 81;
    secondValues.dc.idleTimeCheck = 30000;
    Configure(FirstArch().configurationView, firstValues);
    Configure(SecondArch().configurationView, secondValues);
    auto first = StartHolding(FirstArch(), "first");
    auto second = StartHolding(SecondArch(), "second");
    int otherSeen = 0;
    const ULONGLONG end = GetTickCount64() + 2 * kOnePeriodMs + 500;
    while (GetTickCount64() < end) {
        otherSeen += Values(kBalancedScheme) == firstValues ? 0 : 1;
        Sleep(100);
    }
    EXPECT_EQ(otherSeen, 0) << "the scheme did not stay at the first holder's values";
    first->Release();
    Sleep(kAfterACycleMs);
    second->Release();
    first->End();
    second->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// The one of the other architecture finds the killed one gone, at its start.
TEST_P(BothArchitectures, AKilledHoldersValuesComeBackAtTheOtherArchitecturesStart) {
    auto killed = StartHolding(FirstArch(), "killed");
    killed->Kill();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    auto next = StartHolding(SecondArch(), "next");
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->holders.size(), 1u);
    EXPECT_EQ(record->toPutBack, Recorded(ValuesOf(sim::kStandardSchemes[0])));
    next->Release();
    next->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A short hold of the other architecture recovers twice; the live holder stays.
TEST_P(BothArchitectures, ALiveHolderIsNeverRecoveredByTheOtherArchitecture) {
    auto holder = StartHolding(FirstArch(), "holder");
    auto passerBy = StartHolding(SecondArch(), "passer-by");
    passerBy->Release();
    passerBy->End();
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->holders.size(), 1u);
    EXPECT_EQ(record->holders[0].id.processId, holder->Pid());
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

} // namespace
} // namespace ksidle::simmachine
