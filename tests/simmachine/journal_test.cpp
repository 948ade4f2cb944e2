// Holders of the module as separate processes on one simulated machine: however they end, and
// whatever the journal holds, every scheme gets the user's own values back.
#include "journal_fixture.h"

#include "holder_identity.h"
#include "standard_schemes.h"
#include "unique_resource.h"

#include <functional>

namespace ksidle::simmachine {
namespace {

using sim::kBalancedScheme;
using sim::kHighPerformanceScheme;
using sim::kPowerSaverScheme;

const SchemeValues kOwnBalanced = ValuesOf(sim::kStandardSchemes[0]);
const SchemeValues kOwnHighPerformance = ValuesOf(sim::kStandardSchemes[1]);
const SchemeValues kOwnPowerSaver = ValuesOf(sim::kStandardSchemes[2]);

// A change the user makes with simpower.
void UserDoes(const std::vector<std::wstring>& args, const char* what) {
    const ProgramResult result = Simpower(args);
    ASSERT_EQ(result.exitCode, 0u) << what << ": " << result.err;
}

// Which of two holders ends first.
struct EndOrder {
    const char* name;
    bool firstEndsFirst;
};
void PrintTo(const EndOrder& c, std::ostream* os) {
    *os << c.name;
}
const EndOrder kEndOrders[] = {{"FirstEndsFirst", true}, {"SecondEndsFirst", false}};

class TwoHolders : public JournalTest, public testing::WithParamInterface<EndOrder> {
protected:
    void StartBoth() {
        first = StartHolding(OwnArchitecture(), "first");
        second = StartHolding(OwnArchitecture(), "second");
    }
    HolderProcess& EndsFirst() { return GetParam().firstEndsFirst ? *first : *second; }
    HolderProcess& EndsLast() { return GetParam().firstEndsFirst ? *second : *first; }
    // The one that ends first writes nothing: the other one still holds at `held`.
    void ReleaseBoth(const SchemeValues& held, DWORD pauseMs) {
        EndsFirst().Release();
        EXPECT_EQ(Values(kBalancedScheme), held) << "the hold of the one left was undone";
        if (pauseMs != 0)
            Sleep(pauseMs);
        EndsLast().Release();
        first->End();
        second->End();
    }

    std::unique_ptr<HolderProcess> first;
    std::unique_ptr<HolderProcess> second;
};
INSTANTIATE_TEST_SUITE_P(, TwoHolders, testing::ValuesIn(kEndOrders), CaseName());

// The second ends a few milliseconds after the first: no cycle of it sees the first one's end.
TEST_P(TwoHolders, ShareOneRecordAndEndWithinOnePeriodWithEveryValueBack) {
    StartBoth();
    Sleep(kAfterACycleMs);
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->holders.size(), 2u);
    EXPECT_TRUE(HasHolder(*record, first->Pid()));
    EXPECT_TRUE(HasHolder(*record, second->Pid()));
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));

    ReleaseBoth(DefaultConfigured(kBalancedScheme), 0);
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// Only the battery values differ from the scheme's own: on mains every cycle of the one left
// finds its values right, so it never sees that the other one ended.
TEST_P(TwoHolders, WithOnlyTheBatteryValuesConfiguredGiveEveryValueBack) {
    SchemeValues configured = DefaultConfigured(kBalancedScheme);
    configured.ac = kOwnBalanced.ac;
    Configure(OwnArchitecture().configurationView, configured);
    StartBoth();
    Sleep(kAfterACycleMs);
    EXPECT_EQ(Values(kBalancedScheme), configured);

    ReleaseBoth(configured, kAfterACycleMs);
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// One holder takes the edit over while the other one's cycle waits; the other must learn it
// from the journal, whichever of them ends last, and the one that ends first must not undo it
// with what it knew before.
struct EditCase {
    const char* name;
    bool seenByFirst;
    bool firstEndsFirst;
};
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

class EditSeenByOne : public JournalTest, public testing::WithParamInterface<EditCase> {};

TEST_P(EditSeenByOne, IsKeptWhicheverEndsLast) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    HolderProcess& other = GetParam().seenByFirst ? *second : *first;
    other.Gate();
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    // Written again by the seer once it has taken the edit over.
    ASSERT_TRUE(WaitFor([&] {
        return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme);
    })) << "no holder wrote the configured value again";
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(ValueAt(record->toPutBack, kAcDemote), 77u);
    other.Step(); // its cycle now finds the configured values

    HolderProcess& endsFirst = GetParam().firstEndsFirst ? *first : *second;
    HolderProcess& endsLast = GetParam().firstEndsFirst ? *second : *first;
    endsFirst.Release();
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
        << "the first to end wrote";
    Sleep(kAfterACycleMs); // the one left cycles over whatever the first one left
    endsLast.Release();
    first->End();
    second->End();
    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] = With(kOwnBalanced, kAcDemote, 77);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, EditSeenByOne,
                         testing::Values(EditCase{"SeenByFirstFirstEndsFirst", true, true},
                                         EditCase{"SeenByFirstSecondEndsFirst", true, false},
                                         EditCase{"SeenBySecondFirstEndsFirst", false, true},
                                         EditCase{"SeenBySecondSecondEndsFirst", false, false}),
                         CaseName());

// Edits of the held scheme are kept, for either power source, and another scheme's edit is left
// alone.
TEST_F(JournalTest, EditsDuringTwoHoldsAreKeptAsOneHolderWould) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    first->Gate();
    second->Gate();
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    Set(L"Power saver", L"idle-time-check", L"ac", 12345);
    first->Ungate();
    second->Ungate();
    Sleep(kAfterACycleMs);
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme));
    Set(L"Balanced", L"promote-threshold", L"dc", 33);
    Sleep(kAfterACycleMs);
    first->Release();
    second->Release();
    first->End();
    second->End();

    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] =
        With(With(kOwnBalanced, kAcDemote, 77), kDcPromote, 33);
    expected.schemes[Text(kPowerSaverScheme)] = With(kOwnPowerSaver, kAcTimeCheck, 12345);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

// One holder takes an edit over and writes the holders' values again while the other one's
// cycle waits. That cycle then finds a value of the other power source, which it last saw
// edited, back at what the holders write, beside a new edit: that is the first one's rewrite,
// no edit; the battery edit that both saw is the value to put back all the same.
TEST_F(JournalTest, OneHoldersRewriteIsNoEditToTheOtherWithOtherConfiguredValues) {
    SchemeValues firstValues = DefaultConfigured(kBalancedScheme);
    firstValues.ac.demoteThreshold = 91;
    firstValues.dc.promoteThreshold = 12;
    SchemeValues secondValues = DefaultConfigured(kBalancedScheme);
    secondValues.dc.promoteThreshold = 22;
    Configure(OwnArchitecture().configurationView, firstValues);
    auto first = StartHolding(OwnArchitecture(), "first");
    Configure(OwnArchitecture().configurationView, secondValues);
    auto second = StartHolding(OwnArchitecture(), "second");
    Set(L"Balanced", L"promote-threshold", L"dc", 33);
    Sleep(kAfterACycleMs); // both have seen it
    second->Gate();
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    ASSERT_TRUE(WaitFor([&] { return Values(kBalancedScheme) == firstValues; }))
        << "the first one did not write its values again";
    first->Gate();
    Set(L"Balanced", L"idle-time-check", L"ac", 12345);
    second->Step();
    EXPECT_EQ(Values(kBalancedScheme), firstValues);
    first->Release();
    second->Release();
    first->End();
    second->End();

    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] =
        With(With(With(kOwnBalanced, kAcDemote, 77), kAcTimeCheck, 12345), kDcPromote, 33);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

// The last holder's last cycle has read the schemes when the user edits, and the release follows
// before any other cycle: the holder reads the scheme once more before it gives the values back,
// and both edits stay, the battery one too.
TEST_F(JournalTest, EditsJustBeforeTheLastReleaseAreKept) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto last = StartHolding(OwnArchitecture(), "last");
    first->Release();
    first->End();
    last->Gate();
    // The cycle's snapshot ends with the enumeration's closing call.
    const unsigned enumerations = static_cast<unsigned>(Before().schemes.size()) + 1;
    last->PauseAt(SimFn_PowerEnumerate, enumerations);
    last->Send("release");
    last->Expect("paused");
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    Set(L"Balanced", L"promote-threshold", L"dc", 33);
    last->Resume();
    last->Expect("released");
    last->End();

    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] =
        With(With(kOwnBalanced, kAcDemote, 77), kDcPromote, 33);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

// Both holders' cycles have read an edit and wait for the journal's lock when the user makes
// another: whichever has the lock first reads the scheme again before it writes over it.
TEST_F(JournalTest, AnEditMadeWhileTheCyclesWaitForTheLockIsKept) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    auto locker = Start(OwnArchitecture(), "locker");
    locker->Lock();
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    Sleep(kAfterACycleMs); // both have read it and wait
    Set(L"Balanced", L"idle-time-check", L"ac", 12345);
    locker->Unlock();
    ASSERT_TRUE(WaitFor([&] {
        return Values(kBalancedScheme) == DefaultConfigured(kBalancedScheme);
    })) << "the holders did not write their values again";
    Sleep(kAfterACycleMs);
    first->Release();
    second->Release();
    first->End();
    second->End();
    locker->End();

    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] =
        With(With(kOwnBalanced, kAcDemote, 77), kAcTimeCheck, 12345);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

TEST_F(JournalTest, ASwitchDuringTwoHoldsMovesBothAndGivesTheOldSchemeBack) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    UserDoes({L"activate", L"High performance"}, "activate");
    ASSERT_TRUE(WaitFor([&] {
        const auto moved = RecordOf(kHighPerformanceScheme);
        return moved && moved->holders.size() == 2 && !RecordOf(kBalancedScheme);
    })) << "the holders did not both move to the new scheme";
    EXPECT_EQ(Values(kBalancedScheme), kOwnBalanced) << "the last one to leave gives it back";
    EXPECT_EQ(Values(kHighPerformanceScheme), DefaultConfigured(kBalancedScheme));
    EXPECT_EQ(RecordOf(kHighPerformanceScheme)->toPutBack, Recorded(kOwnHighPerformance));

    first->Release();
    second->Release();
    first->End();
    second->End();
    MachineState expected = Before();
    expected.active = Text(kHighPerformanceScheme);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

// A configuration changed between two starts: the second holder holds at what the first one
// writes, so neither takes the other's writes for edits and they never take turns.
TEST_P(TwoHolders, WithDifferentConfiguredValuesHoldAtTheFirstOnesAndGiveEveryValueBack) {
    SchemeValues firstValues = DefaultConfigured(kBalancedScheme);
    firstValues.ac.demoteThreshold = 91;
    firstValues.dc.promoteThreshold = 12;
    SchemeValues secondValues = DefaultConfigured(kBalancedScheme);
    secondValues.ac.demoteThreshold = 81;
    secondValues.ac.idleTimeCheck = 30000;
    Configure(OwnArchitecture().configurationView, firstValues);
    first = StartHolding(OwnArchitecture(), "first");
    Configure(OwnArchitecture().configurationView, secondValues);
    second = StartHolding(OwnArchitecture(), "second");

    int otherSeen = 0;
    const ULONGLONG end = GetTickCount64() + 2 * kOnePeriodMs + 500;
    while (GetTickCount64() < end) {
        otherSeen += Values(kBalancedScheme) == firstValues ? 0 : 1;
        Sleep(100);
    }
    EXPECT_EQ(otherSeen, 0) << "the scheme did not stay at the first holder's values";
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    for (const HolderEntry& holder : record->holders)
        EXPECT_EQ(holder.written, Recorded(firstValues)) << holder.id.processId;

    ReleaseBoth(firstValues, kAfterACycleMs);
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A holder starts while the only other one ends: whenever the end falls, after the starter has
// read the scheme (still held) and before it records it, the starter must not take the held
// values for the scheme's own.
TEST_F(JournalTest, AHolderStartingAsTheLastOneEndsRecordsTheSchemesOwnValues) {
    auto ending = StartHolding(OwnArchitecture(), "ending");
    auto starting = Start(OwnArchitecture(), "starting");
    // Its first snapshot and the one of its start each end with the enumeration's closing call.
    const unsigned enumerations = static_cast<unsigned>(Before().schemes.size()) + 1;
    starting->PauseAt(SimFn_PowerEnumerate, 2 * enumerations);
    starting->Send("hold");
    starting->Expect("paused");
    ending->Send("release");
    Sleep(500); // time enough to give everything back, unless it has to wait for the starter
    starting->Resume();
    ending->Expect("released");
    starting->Expect("held");
    ending->End();

    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
    starting->Release();
    starting->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// The same at a switch: a holder's cycle reads the new scheme, still held by the one that
// moved there first, which ends before the first one has joined it there.
TEST_F(JournalTest, AHolderMovingAsTheLastOneThereEndsRecordsTheSchemesOwnValues) {
    auto ending = StartHolding(OwnArchitecture(), "ending");
    auto moving = StartHolding(OwnArchitecture(), "moving");
    moving->Gate();
    UserDoes({L"activate", L"High performance"}, "activate");
    ASSERT_TRUE(WaitFor([&] {
        const auto record = RecordOf(kHighPerformanceScheme);
        return record && HasHolder(*record, ending->Pid());
    })) << "the first one did not move";
    // The cycle's snapshot ends with the enumeration's closing call.
    const unsigned enumerations = static_cast<unsigned>(Before().schemes.size()) + 1;
    moving->PauseAt(SimFn_PowerEnumerate, enumerations);
    moving->Ungate();
    moving->Expect("paused");
    ending->Send("release");
    Sleep(500);
    moving->Resume();
    ending->Expect("released");
    ending->End();
    ASSERT_TRUE(WaitFor([&] {
        const auto record = RecordOf(kHighPerformanceScheme);
        return record && HasHolder(*record, moving->Pid());
    })) << "the second one did not move";
    EXPECT_EQ(RecordOf(kHighPerformanceScheme)->toPutBack, Recorded(kOwnHighPerformance));
    moving->Release();
    moving->End();
    MachineState expected = Before();
    expected.active = Text(kHighPerformanceScheme);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

// The same after a recovery (a program of its own at logon, say) gave back the new scheme,
// which a killed holder had left held, after the cycle had read it.
TEST_F(JournalTest, AHolderMovingAsARecoveryGivesTheSchemeBackRecordsItsOwnValues) {
    UserDoes({L"activate", L"Power saver"}, "activate");
    Remember();
    auto killed = StartHolding(OwnArchitecture(), "killed");
    killed->Gate(); // it stays on Power saver
    UserDoes({L"activate", L"Balanced"}, "activate");
    auto moving = StartHolding(OwnArchitecture(), "moving");
    killed->Kill();
    moving->Gate();
    UserDoes({L"activate", L"Power saver"}, "activate");
    const unsigned enumerations = static_cast<unsigned>(Before().schemes.size()) + 1;
    moving->PauseAt(SimFn_PowerEnumerate, enumerations);
    moving->Ungate();
    moving->Expect("paused");
    const RecoveryReport report = RecoverNow();
    ASSERT_EQ(report.records.size(), 2u) << "Balanced's and the killed holder's";
    EXPECT_EQ(Values(kPowerSaverScheme), kOwnPowerSaver);
    moving->Resume();
    ASSERT_TRUE(WaitFor([&] {
        const auto record = RecordOf(kPowerSaverScheme);
        return record && HasHolder(*record, moving->Pid());
    })) << "the holder did not move";
    EXPECT_EQ(RecordOf(kPowerSaverScheme)->toPutBack, Recorded(kOwnPowerSaver));
    moving->Release();
    moving->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A crash leaves the scheme held; the next holder's start gives back what the killed one
// wrote, including an edit it had taken over, and leaves an edit it had not seen.
TEST_F(JournalTest, AKilledHoldersValuesComeBackAtTheNextStart) {
    auto killed = StartHolding(OwnArchitecture(), "killed");
    killed->Gate();
    Set(L"Balanced", L"demote-threshold", L"ac", 77);
    killed->Step();
    Set(L"Balanced", L"promote-threshold", L"ac", 33);
    killed->Kill();
    EXPECT_EQ(Values(kBalancedScheme), With(DefaultConfigured(kBalancedScheme), kAcPromote, 33))
        << "as the killed holder left it";

    auto next = StartHolding(OwnArchitecture(), "next");
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->holders.size(), 1u);
    EXPECT_TRUE(HasHolder(*record, next->Pid()));
    const SchemeValues own = With(With(kOwnBalanced, kAcDemote, 77), kAcPromote, 33);
    EXPECT_EQ(record->toPutBack, Recorded(own));
    next->Release();
    next->End();

    MachineState expected = Before();
    expected.schemes[Text(kBalancedScheme)] = own;
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

// A killed holder's record of a scheme that is no longer active: the next start mends it at
// once; when the holder was still alive then, the end of that next hold does, or the next
// holder's move to that scheme, which must take the scheme's own values from the record.
enum class KilledWhen { BeforeTheNextStart, DuringTheNextHold, BeforeItsSchemeIsActivatedAgain };

struct OtherSchemeCase {
    const char* name;
    KilledWhen when;
};
void PrintTo(const OtherSchemeCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledHolderOfAnotherScheme : public JournalTest,
                                    public testing::WithParamInterface<OtherSchemeCase> {};

TEST_P(KilledHolderOfAnotherScheme, IsGivenBackByTheNextHolder) {
    const KilledWhen when = GetParam().when;
    UserDoes({L"activate", L"Power saver"}, "activate");
    Remember();
    auto killed = StartHolding(OwnArchitecture(), "killed");
    killed->Gate(); // it never sees the switch below
    UserDoes({L"activate", L"Balanced"}, "activate");
    if (when == KilledWhen::BeforeTheNextStart)
        killed->Kill();
    auto next = StartHolding(OwnArchitecture(), "next");
    if (when == KilledWhen::BeforeTheNextStart) {
        EXPECT_EQ(Values(kPowerSaverScheme), kOwnPowerSaver) << "not given back at the start";
    } else {
        EXPECT_EQ(Values(kPowerSaverScheme), DefaultConfigured(kBalancedScheme))
            << "a live hold was undone";
        killed->Kill();
    }
    MachineState expected = Before();
    expected.active = Text(kBalancedScheme);
    if (when == KilledWhen::BeforeItsSchemeIsActivatedAgain) {
        UserDoes({L"activate", L"Power saver"}, "activate");
        ASSERT_TRUE(WaitFor([&] {
            const auto record = RecordOf(kPowerSaverScheme);
            return record && HasHolder(*record, next->Pid()) && !RecordOf(kBalancedScheme);
        })) << "the holder did not move to Power saver";
        EXPECT_EQ(RecordOf(kPowerSaverScheme)->toPutBack, Recorded(kOwnPowerSaver));
        expected.active = Text(kPowerSaverScheme);
    }
    next->Release();
    next->End();
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    , KilledHolderOfAnotherScheme,
    testing::Values(OtherSchemeCase{"KilledBeforeTheNextStart", KilledWhen::BeforeTheNextStart},
                    OtherSchemeCase{"KilledDuringTheNextHold", KilledWhen::DuringTheNextHold},
                    OtherSchemeCase{"KilledBeforeItsSchemeIsActivatedAgain",
                                    KilledWhen::BeforeItsSchemeIsActivatedAgain}),
    CaseName());

// The one left finds the killed one gone and gives back at its end, also when the killed one's
// exit code is the one that a live process reports (STILL_ACTIVE) and this test keeps a handle
// to it, so that the ended process can still be opened.
struct KillCase {
    const char* name;
    bool killFirst;
    DWORD exitCode;
};
void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KilledWhileAnotherHolds : public JournalTest, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledWhileAnotherHolds, TheOtherGivesEveryValueBackAtItsEnd) {
    auto first = StartHolding(OwnArchitecture(), "first");
    auto second = StartHolding(OwnArchitecture(), "second");
    Sleep(kAfterACycleMs);
    HolderProcess& killed = GetParam().killFirst ? *first : *second;
    HolderProcess& survivor = GetParam().killFirst ? *second : *first;
    killed.Kill(GetParam().exitCode);
    Sleep(kAfterACycleMs);
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
        << "the survivor still holds";
    survivor.Release();
    survivor.End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, KilledWhileAnotherHolds,
                         testing::Values(KillCase{"FirstKilled", true, 1},
                                         KillCase{"SecondKilled", false, 1},
                                         KillCase{"FirstEndedAsStillActive", true, STILL_ACTIVE},
                                         KillCase{"SecondEndedAsStillActive", false, STILL_ACTIVE}),
                         CaseName());

// The last holder's write-back fails and its capture program runs on with the module loaded, as
// COM keeps it: the record stays for a later try, and the program, which holds nothing now, must
// not pass for a holder of it.
enum class TriedAgainBy { ARecovery, TheNextHolder };

struct FailedWriteBackCase {
    const char* name;
    TriedAgainBy by;
};
void PrintTo(const FailedWriteBackCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWriteBackOfAHolderThatLivesOn
    : public JournalTest,
      public testing::WithParamInterface<FailedWriteBackCase> {};

TEST_P(FailedWriteBackOfAHolderThatLivesOn, IsGivenBackByTheNextTry) {
    auto failed = StartHolding(OwnArchitecture(), "failed");
    failed->KeepModule();
    failed->FailAll(SimFn_PowerWriteACValueIndex, ERROR_ACCESS_DENIED);
    failed->Release();
    EXPECT_EQ(Values(kBalancedScheme).ac, DefaultConfigured(kBalancedScheme).ac)
        << "the writes were refused";
    ASSERT_TRUE(RecordOf(kBalancedScheme)) << "the record went with the values still held";
    if (GetParam().by == TriedAgainBy::ARecovery) {
        EXPECT_TRUE(RecoverNow().Complete());
    } else {
        auto next = StartHolding(OwnArchitecture(), "next");
        next->Release();
        next->End();
    }
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
    failed->End(); // alive all along
}

INSTANTIATE_TEST_SUITE_P(
    , FailedWriteBackOfAHolderThatLivesOn,
    testing::Values(FailedWriteBackCase{"TriedAgainByARecovery", TriedAgainBy::ARecovery},
                    FailedWriteBackCase{"TriedAgainByTheNextHolder", TriedAgainBy::TheNextHolder}),
    CaseName());

// Another program's hold starts and ends meanwhile, each time running a recovery.
TEST_F(JournalTest, ALiveHoldersEntryIsNeverRecovered) {
    auto holder = StartHolding(OwnArchitecture(), "holder");
    auto passerBy = StartHolding(OwnArchitecture(), "passer-by");
    passerBy->Release();
    passerBy->End();

    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->holders.size(), 1u);
    EXPECT_EQ(record->holders[0].id.processId, holder->Pid());
    EXPECT_EQ(record->holders[0].id.creationTime, holder->CreationTime());
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme)) << "the hold goes on";

    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A holder whose mark is there but cannot be opened (an elevated program's, which a program
// without elevation may not open; here an object of another kind under the mark's name, since
// Wine opens a named event whatever its security) is alive: a recovery by another program, and
// another program's hold from its start to its end, leave its record and what it holds alone.
enum class MetBy { ALogonRecovery, AHold };

struct UnopenableMarkCase {
    const char* name;
    MetBy by;
};
void PrintTo(const UnopenableMarkCase& c, std::ostream* os) {
    *os << c.name;
}

class AHolderWhoseMarkCannotBeOpened : public JournalTest,
                                       public testing::WithParamInterface<UnopenableMarkCase> {};

TEST_P(AHolderWhoseMarkCannotBeOpened, KeepsItsRecordAndWhatItHolds) {
    const HolderId holder{0x7FFFFFF0, 1};
    const std::wstring markName = HolderMarkName(holder);
    UniqueHandle mark(CreateMutexW(nullptr, FALSE, markName.c_str()));
    ASSERT_TRUE(mark);
    ASSERT_FALSE(UniqueHandle(OpenEventW(SYNCHRONIZE, FALSE, markName.c_str())));
    ASSERT_NE(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HoldRecord held;
    held.scheme = kBalancedScheme;
    held.toPutBack = kOwnBalanced;
    HolderEntry entry = CurrentHolderEntry(DefaultConfigured(kBalancedScheme));
    entry.id = holder;
    held.holders.push_back(entry);
    PutJournalValue(RecordName(kBalancedScheme), REG_BINARY, EncodeRecord(held, ThisMachine()));
    SetValues(kBalancedScheme, DefaultConfigured(kBalancedScheme));

    if (GetParam().by == MetBy::ALogonRecovery) {
        const ProgramResult recovery = RunProgram(BinPath(L"ksidle-recover.exe"), {});
        EXPECT_EQ(recovery.exitCode, 0u) << recovery.err;
    } else {
        auto other = StartHolding(OwnArchitecture(), "other");
        const auto record = RecordOf(kBalancedScheme);
        ASSERT_TRUE(record);
        EXPECT_TRUE(HasHolder(*record, other->Pid()));
        other->Release();
        other->End();
    }
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record) << "the live holder's record went";
    ASSERT_EQ(record->holders.size(), 1u);
    EXPECT_EQ(record->holders[0].id.processId, holder.processId);
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
    EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
        << "given back under a live holder";

    mark.reset(); // the holder ends without giving back
    EXPECT_TRUE(RecoverNow().Complete());
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

INSTANTIATE_TEST_SUITE_P(, AHolderWhoseMarkCannotBeOpened,
                         testing::Values(UnopenableMarkCase{"MetByALogonRecovery",
                                                            MetBy::ALogonRecovery},
                                         UnopenableMarkCase{"MetByAHold", MetBy::AHold}),
                         CaseName());

// A holder that was killed left the scheme held; its process id now belongs to a live process
// started at another time (this test), which must not pass for the holder.
TEST_F(JournalTest, AnEntryWhoseProcessIdWasReusedCountsAsGone) {
    HoldRecord left;
    left.scheme = kBalancedScheme;
    left.toPutBack = kOwnBalanced;
    HolderEntry gone = CurrentHolderEntry(DefaultConfigured(kBalancedScheme));
    gone.id.creationTime -= 10000000; // a second earlier
    left.holders.push_back(gone);
    PutJournalValue(RecordName(kBalancedScheme), REG_BINARY, EncodeRecord(left, ThisMachine()));
    SetValues(kBalancedScheme, DefaultConfigured(kBalancedScheme));

    auto holder = StartHolding(OwnArchitecture(), "holder");
    const auto record = RecordOf(kBalancedScheme);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->holders.size(), 1u);
    EXPECT_TRUE(HasHolder(*record, holder->Pid()));
    EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
    holder->Release();
    holder->End();
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
}

// A well-formed record (stale, or made up: anyone can compute its checksum) that names a live
// process which holds nothing, as if it wrote idle time check 0 and demote 250. That process is
// no holder: its entry is a gone holder's, whatever meets the record, and the scheme gets its
// own values back, never the ones the record says are written.
enum class RecordMet { ByAJoiner, ByAJoinerWhileTheSchemeHoldsItsValues, ByARecovery };

struct StaleCase {
    const char* name;
    RecordMet by;
};
void PrintTo(const StaleCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordOfAProcessThatHoldsNothing : public JournalTest,
                                         public testing::WithParamInterface<StaleCase> {};

TEST_P(RecordOfAProcessThatHoldsNothing, GivesTheSchemeItsOwnValuesBack) {
    auto idle = Start(OwnArchitecture(), "holds nothing"); // alive, and never holds
    HoldRecord planted;
    planted.scheme = kBalancedScheme;
    planted.toPutBack = kOwnBalanced;
    HolderEntry entry;
    entry.id = HolderId{idle->Pid(), idle->CreationTime()};
    entry.program = L"journal_holder.exe";
    entry.written = With(With(DefaultConfigured(kBalancedScheme), kAcTimeCheck, 0), kAcDemote, 250);
    planted.holders.push_back(entry);
    PutJournalValue(RecordName(kBalancedScheme), REG_BINARY, EncodeRecord(planted, ThisMachine()));
    if (GetParam().by != RecordMet::ByAJoiner)
        SetValues(kBalancedScheme, entry.written);

    if (GetParam().by == RecordMet::ByARecovery) {
        const RecoveryReport report = RecoverNow();
        ASSERT_EQ(report.records.size(), 1u);
        EXPECT_EQ(report.records[0].outcome, RecordOutcome::GivenBack);
    } else {
        auto holder = StartHolding(OwnArchitecture(), "holder");
        EXPECT_EQ(Values(kBalancedScheme), DefaultConfigured(kBalancedScheme))
            << "it holds at its own values";
        const auto record = RecordOf(kBalancedScheme);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->holders.size(), 1u);
        EXPECT_TRUE(HasHolder(*record, holder->Pid()));
        EXPECT_EQ(record->toPutBack, Recorded(kOwnBalanced));
        holder->Release();
        holder->End();
    }
    ExpectMachineAsBefore();
    ExpectJournalEmpty();
    idle->End(); // alive all along
}

INSTANTIATE_TEST_SUITE_P(, RecordOfAProcessThatHoldsNothing,
                         testing::Values(StaleCase{"MetByAJoiner", RecordMet::ByAJoiner},
                                         StaleCase{
                                             "MetByAJoinerWhileTheSchemeHoldsItsValues",
                                             RecordMet::ByAJoinerWhileTheSchemeHoldsItsValues},
                                         StaleCase{"MetByARecovery", RecordMet::ByARecovery}),
                         CaseName());

// The record of a killed holder's scheme, removed since, is dropped without a write.
TEST_F(JournalTest, ARecordOfASchemeRemovedSinceIsDropped) {
    const GUID added = {0x4A0E1234, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    UserDoes({L"add", L"{4A0E1234-0001-0002-0102-030405060708}", L"Journal test"}, "add");
    UserDoes({L"activate", L"Journal test"}, "activate");
    Remember();
    auto killed = StartHolding(OwnArchitecture(), "killed");
    killed->Kill();
    UserDoes({L"activate", L"Balanced"}, "activate");
    UserDoes({L"remove", L"Journal test"}, "remove");
    ASSERT_TRUE(RecordOf(added)) << "the killed holder's record";

    auto next = StartHolding(OwnArchitecture(), "next");
    EXPECT_FALSE(RecordOf(added));
    next->Release();
    next->End();
    MachineState expected = Before();
    expected.schemes.erase(Text(added));
    expected.active = Text(kBalancedScheme);
    ExpectMachine(expected);
    ExpectJournalEmpty();
}

bool KeyExists(const wchar_t* path) {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

constexpr wchar_t kMakerKey[] = L"Software\\Ambrel";

// Removes the journal's parents as far as they are empty: cases before may have left them.
void RemoveEmptyParents() {
    for (const wchar_t* path : {L"Software\\Ambrel\\IDLE_Monitor", kMakerKey}) {
        bool empty = false;
        {
            UniqueRegKey key;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
                continue;
            DWORD subkeys = 0, values = 0;
            empty =
                RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                 &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                subkeys == 0 && values == 0;
        }
        if (empty)
            RegDeleteKeyW(HKEY_CURRENT_USER, path);
    }
}

// Once no holder is left, no key of the journal is: not the machine's key, nor the parents it
// made, as soon as the last release has returned, so that a program that exits right after it, or
// unloads the module (the holder's release asks DllCanUnloadNow and frees it), leaves none. A
// process that ended before it removed its emptied key leaves it to the next holder or recovery.
enum class LastOne { LivesOnAfterItsRelease, ExitsRightAfterItsRelease, IsARecovery };

struct TraceCase {
    const char* name;
    bool emptyKeyLeft; // by a process that ended before it removed it
    LastOne last;
};
void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << c.name;
}

class NoTraceOfTheJournal : public JournalTest, public testing::WithParamInterface<TraceCase> {};

TEST_P(NoTraceOfTheJournal, OnceNoHolderIsLeft) {
    RemoveEmptyParents();
    ASSERT_FALSE(KeyExists(kMakerKey)) << "HKCU\\Software\\Ambrel holds more than the journal";
    if (GetParam().emptyKeyLeft) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, JournalKeyPath().c_str(), 0, nullptr, 0,
                                  KEY_READ, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    if (GetParam().last == LastOne::IsARecovery) {
        EXPECT_TRUE(RecoverNow().Complete());
        EXPECT_FALSE(KeyExists(kMakerKey)) << "the recovery left the journal's keys";
        return;
    }
    auto holder = StartHolding(OwnArchitecture(), "holder");
    if (GetParam().last == LastOne::LivesOnAfterItsRelease) {
        holder->Release();
        EXPECT_FALSE(KeyExists(kMakerKey)) << "the journal's keys outlive the release";
    }
    holder->End(); // a release at the end of its input, and the exit
    EXPECT_FALSE(KeyExists(kMakerKey)) << "the journal's keys outlive the holder";
    ExpectMachineAsBefore();
}

INSTANTIATE_TEST_SUITE_P(, NoTraceOfTheJournal,
                         testing::Values(TraceCase{"AHolderThatLivesOnAfterItsRelease", false,
                                                   LastOne::LivesOnAfterItsRelease},
                                         TraceCase{"AHolderThatExitsRightAfterItsRelease", false,
                                                   LastOne::ExitsRightAfterItsRelease},
                                         TraceCase{"TheNextHolderAfterOneThatEndedFirst", true,
                                                   LastOne::LivesOnAfterItsRelease},
                                         TraceCase{"ARecoveryAfterOneThatEndedFirst", true,
                                                   LastOne::IsARecovery}),
                         CaseName());

} // namespace
} // namespace ksidle::simmachine
