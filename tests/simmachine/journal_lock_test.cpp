// Holders while another process keeps the journal's lock longer than a holder waits for it: what
// they hold still reaches the journal, no holder gives back while others may hold, every value
// comes back, edits included, and a release waits for the lock no longer than once.
#include "journal_fixture.h"

#include "hold_journal.h"
#include "sim_client.h"
#include "standard_schemes.h"

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);

// A cycle that finds a change waits for the lock before it writes again.
constexpr DWORD kLockWaitAndACycleMs = kJournalLockWaitMs + kAfterACycleMs + 2000;

bool Lists(const std::optional<HoldRecord>& record, DWORD pid) {
    return record && HasHolder(*record, pid);
}

// How the holder that started while the lock was busy ends, and who gives back then.
enum class FirstEnds { Released, KilledWhileTheOtherHolds, KilledAndRecovered };

struct BusyStartCase {
    const char* name;
    FirstEnds ends;
};
void PrintTo(const BusyStartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartedWhileTheLockIsBusy : public JournalTest,
                                  public testing::WithParamInterface<BusyStartCase> {};

// The first one holds without the lock; one that starts once the lock is free reads the held
// values, and must learn the scheme's own ones from the first, whichever ends first and however.
TEST_P(StartedWhileTheLockIsBusy, OneStartingLaterStillGivesTheSchemesOwnValuesBack) {
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    auto first = StartHolding(OwnArchitecture(), "first");
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme)) << "it holds at once";
    if (GetParam().ends == FirstEnds::KilledAndRecovered) {
        first->Kill();
        locker->Unlock();
        const RecoveryReport report = RecoverNow();
        EXPECT_TRUE(report.Complete());
    } else {
        locker->Unlock();
        auto second = StartHolding(OwnArchitecture(), "second");
        if (GetParam().ends == FirstEnds::Released) {
            first->Release();
            EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
                << "the second one holds on";
            first->End();
        } else {
            first->Kill();
        }
        second->Release(); // before any cycle of it has seen the first one end
        second->End();
    }
    locker->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, StartedWhileTheLockIsBusy,
                         testing::Values(BusyStartCase{"FirstReleasedFirst", FirstEnds::Released},
                                         BusyStartCase{"FirstKilledWhileTheOtherHolds",
                                                       FirstEnds::KilledWhileTheOtherHolds},
                                         BusyStartCase{"FirstKilledAndRecovered",
                                                       FirstEnds::KilledAndRecovered}),
                         CaseName());

// The first one starts while the lock is busy, the second with other configured values while
// it is still busy or once it is free, before the first one has joined the record: the second
// finds the first one's own value, holds at its values, so the two never take turns writing,
// and the scheme gets its own values back.
struct OtherConfiguredCase {
    const char* name;
    bool secondWhileBusy;
};
void PrintTo(const OtherConfiguredCase& c, std::ostream* os) {
    *os << c.name;
}

class OtherConfiguredValuesAfterABusyStart
    : public JournalTest,
      public testing::WithParamInterface<OtherConfiguredCase> {};

TEST_P(OtherConfiguredValuesAfterABusyStart, NeverTakeTurnsAndGiveEveryValueBack) {
    SchemeValues firstValues = DefaultConfigured(kBalancedScheme);
    firstValues.ac.demoteThreshold = 91;
    firstValues.dc.promoteThreshold = 12;
    SchemeValues secondValues = DefaultConfigured(kBalancedScheme);
    secondValues.ac.demoteThreshold = 81;
    secondValues.ac.idleTimeCheck = 30000;
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    Configure(OwnArchitecture().configurationView, firstValues);
    auto first = StartHolding(OwnArchitecture(), "first");
    Configure(OwnArchitecture().configurationView, secondValues);
    if (!GetParam().secondWhileBusy) {
        first->Gate(); // it joins the record only after the second one's start
        locker->Unlock();
    }
    auto second = StartHolding(OwnArchitecture(), "second");
    if (GetParam().secondWhileBusy)
        locker->Unlock();
    else
        first->Ungate();

    // Long enough for both to join the record and cycle over each other's writes.
    int otherSeen = 0;
    const ULONGLONG end = GetTickCount64() + 2 * kOnePeriodMs + 2 * kAfterACycleMs;
    while (GetTickCount64() < end) {
        otherSeen += Values(kBalancedScheme) == firstValues ? 0 : 1;
        Sleep(100);
    }
    EXPECT_EQ(otherSeen, 0) << "the scheme did not stay at the first holder's values";
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record) << "no holder joined the record once the lock was free";
    EXPECT_TRUE(Lists(record, first->Pid()));
    EXPECT_TRUE(Lists(record, second->Pid()));
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));

    first->Release();
    EXPECT_EQ(Values(kBalancedScheme), firstValues) << "the hold of the one left was undone";
    Sleep(kAfterACycleMs);
    second->Release();
    first->End();
    second->End();
    locker->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    , OtherConfiguredValuesAfterABusyStart,
    testing::Values(OtherConfiguredCase{"SecondStartsOnceTheLockIsFree", false},
                    OtherConfiguredCase{"SecondStartsWhileTheLockIsBusy", true}),
    CaseName());

// A capture program that closes the device while the lock is busy and runs on: it gives nothing
// back while the other one holds, and is no holder once the lock is free.
TEST_F(JournalTest, AReleaseWhileTheLockIsBusyLeavesTheSchemeToTheOtherHolder) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    first->Release();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme)) << "it gave back alone";
    locker->Unlock();
    EXPECT_TRUE(WaitFor([&] { return !Lists(RecordOf(kBalancedScheme), first->Pid()); }))
        << "the released one is still listed";
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    second->Release();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
    first->End();
    second->End();
    locker->End();
}

// Both start while the lock is busy, the second one joining the first one through the first
// one's own value, and the first one ends while the lock is still busy: it writes nothing back,
// since the second one holds on; once the lock is free its leave is finished, and the values go
// back at the second one's end, its first write since its start.
TEST_F(JournalTest, AReleaseThatNeverHadTheLockLeavesTheSchemeToTheOneThatJoinedIt) {
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    // A write of the second one waits: a rewrite cannot hide a give-back of the first one.
    second->PauseAt(SimFn_PowerWriteACValueIndex, 1);
    first->Release();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
        << "given back under the second one";
    locker->Unlock();
    EXPECT_TRUE(WaitFor([&] {
        const std::optional<HoldRecord> record = RecordOf(kBalancedScheme);
        return Lists(record, second->Pid()) && !Lists(record, first->Pid());
    })) << "the record does not show the second one alone";
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    second->Send("release");
    second->Expect("paused");
    second->Resume();
    second->Expect("released");
    first->End();
    second->End();
    locker->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// The last holder's release meets a busy lock: it gives back once the lock is free, or, when
// its process ended before that, the next recovery does.
struct LastReleaseCase {
    const char* name;
    bool livesOn;
};
void PrintTo(const LastReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class LastReleaseWhileTheLockIsBusy : public JournalTest,
                                      public testing::WithParamInterface<LastReleaseCase> {};

TEST_P(LastReleaseWhileTheLockIsBusy, GivesBackOnceTheLockIsFree) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    holder->Release();
    if (!GetParam().livesOn)
        holder->End();
    locker->Unlock();
    if (GetParam().livesOn) {
        EXPECT_TRUE(WaitFor([&] { return Values(kBalancedScheme) == kOwnBalanced; }))
            << "not given back once the lock was free";
    } else {
        EXPECT_TRUE(RecoverNow().Complete());
    }
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
    holder->End();
    locker->End();
}

INSTANTIATE_TEST_SUITE_P(, LastReleaseWhileTheLockIsBusy,
                         testing::Values(LastReleaseCase{"ProcessLivesOn", true},
                                         LastReleaseCase{"ProcessEndsFirst", false}),
                         CaseName());

// The lock busy from before a holder's start until after its release, which follows the start
// at once, while a wait of the start or of the first cycle is under way: the release waits for
// the lock once, as long as any holder waits for it, and not for those waits on top of its own.
// The values come back once the lock is free.
struct BusyAllAlongCase {
    const char* name;
    bool holdWhileRunning;
};
void PrintTo(const BusyAllAlongCase& c, std::ostream* os) {
    *os << c.name;
}

class ReleaseWhileTheLockStaysBusy : public JournalTest,
                                     public testing::WithParamInterface<BusyAllAlongCase> {};

TEST_P(ReleaseWhileTheLockStaysBusy, WaitsForTheLockOnlyOnce) {
    // A second wait takes as long as the first: a release that waited twice took at least twice
    // the wait, and one that waited once has all of the second wait's time for everything else.
    constexpr ULONGLONG kTwoWaitsMs = 2 * kJournalLockWaitMs;
    constexpr DWORD kLongDelayMs = 600000;
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    auto holder = Start(OwnArchitecture(), "holder");
    ULONGLONG releasing = 0;
    if (GetParam().holdWhileRunning) {
        ConfigureHoldWhileRunning(kLongDelayMs);
        holder->Create();
        // The start stops at its first read of the schemes, before its wait for the lock, and
        // goes on as the release begins.
        holder->PauseAt(SimFn_PowerEnumerate, 1);
        holder->Send("run");
        holder->ExpectBoth("running", "paused");
        holder->Send("release");
        releasing = GetTickCount64();
        holder->Resume();
    } else {
        // The release is read as soon as the start, which waits for the lock in vain, is over.
        holder->Send("hold");
        holder->Send("release");
        holder->Expect("held");
        releasing = GetTickCount64();
    }
    holder->Expect("released");
    EXPECT_LT(GetTickCount64() - releasing, kTwoWaitsMs) << "it waited more than once";
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
        << "not held as the release returned: it gave back without the lock, or returned before "
           "the start under way was over";
    locker->Unlock();
    EXPECT_TRUE(WaitFor([&] { return Values(kBalancedScheme) == kOwnBalanced; }))
        << "not given back once the lock was free";
    holder->End();
    locker->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, ReleaseWhileTheLockStaysBusy,
                         testing::Values(BusyAllAlongCase{"HoldingFromTheCreation", false},
                                         BusyAllAlongCase{"HoldingWhileRunning", true}),
                         CaseName());

// An edit that a cycle takes over while the lock is busy reaches the journal all the same.
struct BusyEditCase {
    const char* name;
    bool killed;
};
void PrintTo(const BusyEditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditWhileTheLockIsBusy : public JournalTest,
                               public testing::WithParamInterface<BusyEditCase> {};

TEST_P(EditWhileTheLockIsBusy, IsKeptAtTheEnd) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    ASSERT_TRUE(
        WaitFor([&] { return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme); },
                kLockWaitAndACycleMs))
        << "the holder did not write the configured value again";
    if (GetParam().killed) {
        holder->Kill();
        locker->Unlock();
        EXPECT_TRUE(RecoverNow().Complete());
    } else {
        locker->Unlock();
        holder->Release();
        holder->End();
    }
    locker->End();
    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] = With(kOwnBalanced, kAcDemote, 77);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, EditWhileTheLockIsBusy,
                         testing::Values(BusyEditCase{"Released", false},
                                         BusyEditCase{"KilledAndRecovered", true}),
                         CaseName());

// One that starts while the lock is busy writes the values the first one holds, the battery
// values too; the first one's next cycle sees that and cannot have the lock to look who wrote
// it. A rewrite by a holder is no edit: the edit of the battery values made before is what goes
// back, whichever ends first.
class RewriteWhileTheLockIsBusy : public JournalTest, public testing::WithParamInterface<bool> {};

TEST_P(RewriteWhileTheLockIsBusy, IsNoEditOfTheFirstHolder) {
    const bool firstEndsFirst = GetParam();
    auto first = StartHolding(OwnArchitecture(), "first");
    Set(L"Balanced", L"demote-threshold", L"dc", 27);
    ASSERT_TRUE(WaitFor([&] {
        const std::optional<HoldRecord> record = RecordOf(kBalancedScheme);
        return record && ValueAt(record->toPutBack, kDcDemote) == 27;
    })) << "the first one did not take the edit over";
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    auto second = StartHolding(OwnArchitecture(), "second");
    ASSERT_EQ(ValueAt(Values(kBalancedScheme), kDcDemote),
              ValueAt(DefaultConfigured(kBalancedScheme), kDcDemote))
        << "the second one did not write the battery value it holds";
    Sleep(kLockWaitAndACycleMs); // the first one's cycle sees the rewrite and misses the lock
    locker->Unlock();
    HolderProcess& ending = firstEndsFirst ? *first : *second;
    HolderProcess& last = firstEndsFirst ? *second : *first;
    ending.Release();
    ending.End();
    last.Release();
    last.End();
    locker->End();
    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] = With(kOwnBalanced, kDcDemote, 27);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, RewriteWhileTheLockIsBusy, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "FirstEndsFirst" : "SecondEndsFirst";
                         });

} // namespace
} // namespace ksidle::simmachine
