// Reading the schemes into the snapshot: growth-only records, names read once, change and value
// traces, the active text, and snapshot equality.
#include "monitor_fixture.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace ksidle::monitor_test {
namespace {

using Snapshot = ManagerTest;

// Checks the shape only: 36 GUID characters plus two braces make 38. The digits themselves are not
// examined.
bool IsGuidText(const std::string& text) {
    return text.size() == 38 && text.front() == '{' && text.back() == '}';
}

constexpr int kAcRead = SimFn_PowerReadACValueIndex;
constexpr int kDcRead = SimFn_PowerReadDCValueIndex;

// The settings whose reads and traces these tests write out. A setting added to the table is
// read and traced among them, and has its place there tested on its own.
constexpr IdleSetting kNamedSettings[] = {kIdleTimeCheck, kDemoteThreshold, kPromoteThreshold,
                                          kIdleDisable, kIdleThresholdScaling};

bool IsNamed(IdleSetting setting) {
    return std::find(std::begin(kNamedSettings), std::end(kNamedSettings), setting) !=
           std::end(kNamedSettings);
}

bool IsNamed(const GUID& setting) {
    for (const IdleSetting named : kNamedSettings)
        if (IsEqualGUID(setting, SettingId(named)))
            return true;
    return false;
}

// Whether text is a value or change trace ("*****AC <label> ...") of another setting.
bool TracesAnotherSetting(const std::string& text) {
    for (std::size_t s = 0; s < kIdleSettingCount; ++s) {
        const auto setting = static_cast<IdleSetting>(s);
        for (const PowerSource source : {PowerSource::Ac, PowerSource::Dc})
            if (!IsNamed(setting) &&
                text.rfind(std::string("*****") + LabelOf(setting, source) + " ", 0) == 0)
                return true;
    }
    return false;
}

// The traces of the named settings, in order.
std::vector<std::string> OfNamedSettings(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    for (const std::string& text : texts)
        if (!TracesAnotherSetting(text))
            kept.push_back(text);
    return kept;
}

// The value reads of a scheme, written out for the named settings: setting by setting, AC before
// DC.
constexpr struct {
    int function;
    // The table follows the read order, which differs from the field order of
    // ProcessorIdleSettings: scaling is read third although it is the last field, and the promote
    // threshold is read last.
    IdleSetting setting;
} kValueReads[] = {
    {kAcRead, kIdleTimeCheck},        {kDcRead, kIdleTimeCheck},
    {kAcRead, kDemoteThreshold},      {kDcRead, kDemoteThreshold},
    {kAcRead, kIdleThresholdScaling}, {kDcRead, kIdleThresholdScaling},
    {kAcRead, kIdleDisable},          {kDcRead, kIdleDisable},
    {kAcRead, kPromoteThreshold},     {kDcRead, kPromoteThreshold},
};

// Leaves out enumeration and active-scheme calls, which are counted separately.
bool IsSchemeRead(const SimCall& call) {
    return call.function == kAcRead || call.function == kDcRead ||
           call.function == SimFn_PowerReadFriendlyName;
}

// The reads of `scheme` must be its friendly name (for a new record), then each of its values
// once; those of the named settings in the order of kValueReads.
void ExpectSchemeReads(const std::vector<SimCall>& log, const GUID& scheme, bool readsName) {
    SCOPED_TRACE(Key(scheme));
    std::vector<SimCall> calls;
    std::size_t reads = 0;
    for (const SimCall& call : log)
        if (IsSchemeRead(call) && call.hasScheme && IsEqualGUID(call.scheme, scheme)) {
            reads += 1;
            if (call.function == SimFn_PowerReadFriendlyName || IsNamed(call.setting))
                calls.push_back(call);
        }
    const std::size_t first = readsName ? 1 : 0;
    EXPECT_EQ(reads, first + 2 * kAlwaysHeldSettingCount);
    ASSERT_EQ(calls.size(), first + std::size(kValueReads));
    if (readsName) {
        const SimCall& name = calls.front();
        EXPECT_EQ(name.function, SimFn_PowerReadFriendlyName) << sim::Describe(name);
        EXPECT_EQ(name.rootKey, nullptr);
        EXPECT_FALSE(name.hasSubgroup);
        EXPECT_FALSE(name.hasSetting);
        EXPECT_EQ(name.bufferSize, 256u);
    }
    for (std::size_t i = 0; i < std::size(kValueReads); ++i) {
        const SimCall& call = calls[first + i];
        EXPECT_EQ(call.function, kValueReads[i].function)
            << "read " << i << ": " << sim::Describe(call);
        EXPECT_TRUE(call.hasSetting && IsEqualGUID(call.setting, SettingId(kValueReads[i].setting)))
            << "read " << i << ": " << sim::Describe(call);
    }
}

// Counts over the whole snapshot, so a stale flag left on a former active scheme shows up as 2.
int ActiveCount(const SchemeSnapshot& snapshot) {
    int n = 0;
    for (const auto& entry : snapshot)
        n += entry.second.isActive ? 1 : 0;
    return n;
}

TEST_F(Snapshot, FirstRefreshReadsEverySchemeOnceAndTracesNothing) {
    PwrManagerTool& m = Make();
    const std::vector<SimCall> log = client.Log();
    EXPECT_TRUE(ValueTraces(traces.Texts()).empty());

    const SchemeSnapshot& current = Current();
    ASSERT_EQ(current.size(), 3u);
    EXPECT_EQ(ActiveCount(current), 1);
    const SchemeRecord& a = current.at(Key(kSchemeA));
    EXPECT_TRUE(a.isActive);
    EXPECT_EQ(a.friendlyName, "Balanced");
    EXPECT_EQ(a.acSettings, Recorded(kAcA));
    EXPECT_EQ(a.dcSettings, Recorded(kDcA));
    EXPECT_EQ(current.at(Key(kSchemeB)).friendlyName, "High performance");
    EXPECT_EQ(current.at(Key(kSchemeC)).dcSettings, Recorded(kDcC));
    for (const auto& [key, record] : current)
        EXPECT_EQ(key, Key(record.schemeGuid));

    EXPECT_EQ(CountCalls(log, SimFn_PowerGetActiveScheme), 1);
    EXPECT_EQ(CountCalls(log, SimFn_PowerEnumerate), 4); // three schemes and the closing call
    EXPECT_EQ(CountCalls(log, SimFn_PowerReadFriendlyName), 3);
    constexpr int kReadsPerSource = 3 * static_cast<int>(kAlwaysHeldSettingCount); // three schemes
    EXPECT_EQ(CountCalls(log, SimFn_PowerReadACValueIndex), kReadsPerSource);
    EXPECT_EQ(CountCalls(log, SimFn_PowerReadDCValueIndex), kReadsPerSource);
    for (const SimCall& call : log) {
        EXPECT_EQ(call.rootKey, nullptr);
        if (call.function == SimFn_PowerEnumerate) {
            EXPECT_EQ(call.accessFlags, 16u);
            EXPECT_EQ(call.bufferSize, sizeof(GUID));
        }
        if (call.function == SimFn_PowerReadACValueIndex ||
            call.function == SimFn_PowerReadDCValueIndex) {
            EXPECT_TRUE(IsEqualGUID(call.subgroup, kProcessorSettingsSubgroup));
            EXPECT_EQ(call.result, 0u) << sim::Describe(call);
        }
    }
    for (const GUID& scheme : {kSchemeA, kSchemeB, kSchemeC})
        ExpectSchemeReads(log, scheme, true);
    EXPECT_EQ(m.RefreshSnapshot(), Key(kSchemeA));
}

TEST_F(Snapshot, UnchangedSystemGivesAnEqualSnapshotWithoutNamesOrChangeTraces) {
    PwrManagerTool& m = Make();
    // Must be a copy: Current() refers to the live snapshot, and a reference would be compared
    // with itself after the refresh.
    const SchemeSnapshot before = Current();
    // Drops the constructor's calls, among them its three name reads, so the zero count below
    // concerns the refresh alone.
    Forget();
    EXPECT_EQ(m.RefreshSnapshot(), Key(kSchemeA));
    EXPECT_TRUE(SnapshotsEqual(Current(), before));
    EXPECT_EQ(CountCalls(client.Log(), SimFn_PowerReadFriendlyName), 0);
    for (const GUID& scheme : {kSchemeA, kSchemeB, kSchemeC})
        ExpectSchemeReads(client.Log(), scheme, false);
    // Plain value traces may appear here, because the schemes differ from one another; only the "
    // From " form reports a change within a record.
    for (const std::string& text : traces.Texts())
        EXPECT_EQ(text.find(" From "), std::string::npos) << text;
}

TEST_F(Snapshot, RecordsOnlyGrowAndNamesAreReadOnce) {
    PwrManagerTool& m = Make();
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"Created later", kAcD, kDcD));
    ASSERT_TRUE(client.SetFriendlyName(kSchemeB, L"Renamed"));
    ASSERT_TRUE(client.RemoveScheme(kSchemeC));
    ASSERT_TRUE(client.SetActive(kSchemeD));
    EXPECT_EQ(m.RefreshSnapshot(), Key(kSchemeD));

    ASSERT_EQ(Current().size(), 4u);
    const SchemeRecord& d = Current().at(Key(kSchemeD));
    EXPECT_EQ(d.friendlyName, "Created later");
    EXPECT_EQ(d.acSettings, Recorded(kAcD));
    EXPECT_TRUE(d.isActive);
    EXPECT_EQ(Current().at(Key(kSchemeB)).friendlyName, "High performance");
    const SchemeRecord& c = Current().at(Key(kSchemeC));
    EXPECT_FALSE(c.isActive);
    EXPECT_EQ(c.dcSettings, Recorded(kDcC)); // the removed scheme keeps what was read last
    EXPECT_FALSE(Current().at(Key(kSchemeA)).isActive);
    EXPECT_EQ(ActiveCount(Current()), 1);
}

TEST_F(Snapshot, ChangedValuesAreStoredWithChangeTracesInSchemeOrder) {
    PwrManagerTool& m = Make();
    traces.Clear();
    ASSERT_TRUE(client.SetValue(kSchemeB, SettingId(kPromoteThreshold), true, 77));
    ASSERT_TRUE(client.SetValue(kSchemeB, SettingId(kDemoteThreshold), false, 88));
    ASSERT_TRUE(client.SetValue(kSchemeB, SettingId(kIdleTimeCheck), true, 99999));
    ASSERT_TRUE(client.SetValue(kSchemeB, SettingId(kIdleThresholdScaling), false, 0xFFFFFFFF));
    m.RefreshSnapshot();

    std::vector<std::string> changes;
    for (const std::string& text : OfNamedSettings(ValueTraces(traces.Texts())))
        if (text.find(" From ") != std::string::npos)
            changes.push_back(text);
    const std::vector<std::string> expected = {
        "*****AC Idle Check Time From 10000 to 99999 ******",
        "*****DC DemoteThreshold From 25 to 88 ******",
        "*****DC Idle Threshold Scaling From 4 to -1 ******",
        "*****AC Promote Threshold From 15 to 77 ******",
    };
    EXPECT_EQ(changes, expected);
    const SchemeRecord& b = Current().at(Key(kSchemeB));
    EXPECT_EQ(b.acSettings,
              test::With(test::With(Recorded(kAcB), kIdleTimeCheck, 99999), kPromoteThreshold, 77));
    EXPECT_EQ(b.dcSettings, test::With(test::With(Recorded(kDcB), kDemoteThreshold, 88),
                                       kIdleThresholdScaling, 0xFFFFFFFF));
    EXPECT_FALSE(SnapshotsEqual(Current(), Previous()));
}

TEST_F(Snapshot, SwitchingTheActiveSchemeChangesOnlyTheTwoFlags) {
    PwrManagerTool& m = Make();
    // A copy that is edited below into the exact result: were anything besides the two flags to
    // change, the final comparison would fail.
    SchemeSnapshot expected = Current();
    ASSERT_TRUE(client.SetActive(kSchemeC));
    EXPECT_EQ(m.RefreshSnapshot(), Key(kSchemeC));
    // The flags alone must make two snapshots unequal, or a switch of scheme would go unnoticed.
    EXPECT_FALSE(SnapshotsEqual(Current(), expected));
    expected.at(Key(kSchemeA)).isActive = false;
    expected.at(Key(kSchemeC)).isActive = true;
    EXPECT_TRUE(SnapshotsEqual(Current(), expected));
}

TEST_F(Snapshot, FailedReadsKeepStoredValuesOrLeaveDefaults) {
    PwrManagerTool& m = Make();
    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kDemoteThreshold), true, 12));
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"Unreadable", kAcD, kDcD));
    client.Fail(SimFn_PowerReadACValueIndex, 0, ERROR_ACCESS_DENIED);
    client.Fail(SimFn_PowerReadFriendlyName, 0, ERROR_ACCESS_DENIED);
    traces.Clear();
    m.RefreshSnapshot();
    client.ClearFailures();

    EXPECT_EQ(Current().at(Key(kSchemeA)).acSettings, Recorded(kAcA)) << "no change seen";
    for (const std::string& text : traces.Texts())
        EXPECT_EQ(text.find(" From "), std::string::npos) << text;
    const SchemeRecord& d = Current().at(Key(kSchemeD));
    EXPECT_EQ(d.acSettings, ProcessorIdleSettings{}); // 50000, 40, 40, 0, 0
    EXPECT_EQ(d.dcSettings, Recorded(kDcD));
    EXPECT_EQ(d.friendlyName, "");
}

// The active scheme and the power status do not depend on the enumeration; value reads do, as they
// are made for the schemes it yields.
TEST_F(Snapshot, EnumerationFailingAtOnceStillRefreshesFlagsAndPowerStatus) {
    PwrManagerTool& m = Make();
    const SchemeSnapshot before = Current();
    Forget();
    ASSERT_TRUE(client.SetActive(kSchemeB));
    ASSERT_TRUE(client.SetValue(kSchemeB, SettingId(kIdleDisable), true, 1));
    client.Fail(SimFn_PowerEnumerate, 0, ERROR_ACCESS_DENIED);
    // Differs from the fixture's mains setting, so the check below proves that the status was read
    // again.
    FakePowerStatus::lineStatus = kBattery;
    EXPECT_EQ(m.RefreshSnapshot(), Key(kSchemeB));
    EXPECT_EQ(CountCalls(client.Log(), SimFn_PowerReadACValueIndex), 0);
    EXPECT_EQ(PwrManagerToolProbe::LineStatus(m), kBattery);
    EXPECT_TRUE(Current().at(Key(kSchemeB)).isActive);
    EXPECT_FALSE(Current().at(Key(kSchemeA)).isActive);
    // B's new idle-disable value goes unseen because no values were read, while its active flag is
    // updated on the existing record.
    EXPECT_EQ(Current().at(Key(kSchemeB)).acSettings, before.at(Key(kSchemeB)).acSettings);
}

// An active scheme that cannot be had gives a text that is no key; nothing is marked active.
DWORD WINAPI SucceedWithoutGuid(HKEY, GUID** active) {
    *active = nullptr;
    // Pairs a success code with a null pointer, so the return code alone does not prove that there
    // is a GUID.
    return ERROR_SUCCESS;
}

TEST_F(Snapshot, NoActiveSchemeGivesATextThatNamesNoRecord) {
    PwrManagerTool& m = Make();
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"call fails", [&] { client.Fail(SimFn_PowerGetActiveScheme, 0, ERROR_ACCESS_DENIED); }},
        {"no scheme active", [&] { ASSERT_TRUE(client.RemoveScheme(kSchemeA)); }},
        {"success without a GUID",
         [&] { PwrManagerToolProbe::Api(m).PowerGetActiveScheme = &SucceedWithoutGuid; }},
    };
    // The cases share one manager and their effects add up: scheme A stays removed after the
    // second case, and the third then replaces the API entry itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const std::string text = m.RefreshSnapshot();
        EXPECT_FALSE(IsGuidText(text)) << text;
        EXPECT_EQ(Current().count(text), 0u);
        // A was active after construction, so zero also shows that its old flag was cleared.
        EXPECT_EQ(ActiveCount(Current()), 0);
        // Keeps the injected failure of the first case from deciding the next one.
        client.ClearFailures();
    }
    // An absent function pointer is a separate path with its own fixed text, which is compared
    // exactly.
    PwrManagerToolProbe::Api(m).PowerGetActiveScheme = nullptr;
    EXPECT_EQ(m.RefreshSnapshot(), "yPowerGetActiveScheme==NULL");
}

// Fills the whole 256-byte buffer with 128 characters and no terminator.
DWORD WINAPI UnterminatedName(HKEY, const GUID*, const GUID*, const GUID*, PUCHAR buffer,
                              LPDWORD size) {
    auto* wide = reinterpret_cast<wchar_t*>(buffer);
    for (DWORD i = 0; i < *size / sizeof(wchar_t); ++i)
        wide[i] = L'n';
    // The size is left as it came in, so the caller gets no shorter length at which to cut the
    // name.
    return ERROR_SUCCESS;
}

TEST_F(Snapshot, NameFillingTheBufferIsCutAtItsEnd) {
    PwrManagerTool& m = Make();
    // Replaced after construction, when A, B and C already have their names, so the stub serves
    // just the new scheme D.
    PwrManagerToolProbe::Api(m).PowerReadFriendlyName = &UnterminatedName;
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"", kAcD, kDcD));
    m.RefreshSnapshot();
    // 256 bytes hold 128 wide characters. All of them are kept, and nothing from beyond the buffer
    // may follow.
    EXPECT_EQ(Current().at(Key(kSchemeD)).friendlyName, std::string(128, 'n'));
}

// Needs no fixture or manager, since the comparison works on two maps built by hand.
TEST(SnapshotEquality, FollowsEntriesKeysAndEveryRecordField) {
    SchemeRecord a;
    a.schemeGuid = kSchemeA;
    a.friendlyName = "Balanced";
    a.acSettings = Settings(kAcA);
    a.dcSettings = Settings(kDcA);
    a.isActive = true;
    // B differs from A in its GUID alone, so each case below introduces one difference against an
    // otherwise valid pair.
    SchemeRecord b = a;
    b.schemeGuid = kSchemeB;
    const SchemeSnapshot base = {{Key(kSchemeA), a}, {Key(kSchemeB), b}};
    EXPECT_TRUE(SnapshotsEqual(base, base));
    EXPECT_TRUE(SnapshotsEqual(SchemeSnapshot{}, SchemeSnapshot{}));

    struct Case {
        const char* what;
        std::function<void(SchemeSnapshot&)> change;
    };
    const Case cases[] = {
        {"extra record", [](SchemeSnapshot& s) { s.emplace(Key(kSchemeC), SchemeRecord{}); }},
        {"missing record", [](SchemeSnapshot& s) { s.erase(Key(kSchemeA)); }},
        {"other key",
         [&](SchemeSnapshot& s) {
             // Stores the same record under another key. Size and record contents stay equal, so
             // only a comparison of keys can tell the two maps apart.
             s.erase(Key(kSchemeB));
             s.emplace(Key(kSchemeC), b);
         }},
        {"name", [](SchemeSnapshot& s) { s.at(Key(kSchemeB)).friendlyName = "Balance"; }},
        {"active flag", [](SchemeSnapshot& s) { s.at(Key(kSchemeA)).isActive = false; }},
        {"one DC value",
         [](SchemeSnapshot& s) { s.at(Key(kSchemeB)).dcSettings.idleThresholdScaling = 9; }},
        {"GUID", [](SchemeSnapshot& s) { s.at(Key(kSchemeA)).schemeGuid.Data4[7] ^= 1; }},
    };
    for (const Case& c : cases) {
        SchemeSnapshot changed = base;
        c.change(changed);
        EXPECT_FALSE(SnapshotsEqual(base, changed)) << c.what;
        // Both directions matter: with an extra record, looking up each entry of base in the
        // changed map would find them all, and the difference shows only the other way round or by
        // size.
        EXPECT_FALSE(SnapshotsEqual(changed, base)) << c.what;
    }
}

// The values traced last belong to the process: a second manager with the same values traces
// nothing, while new values are traced whole for their power source only.
TEST_F(Snapshot, ValueTraceIsSharedByEveryManagerOfTheProcess) {
    ASSERT_TRUE(client.RemoveScheme(kSchemeB));
    ASSERT_TRUE(client.RemoveScheme(kSchemeC));
    Make().RefreshSnapshot(); // A's values are now the ones traced last
    manager.reset();

    PwrManagerTool& second = Make();
    traces.Clear();
    second.RefreshSnapshot();
    EXPECT_TRUE(ValueTraces(traces.Texts()).empty());

    ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(kIdleDisable), false, 1));
    second.RefreshSnapshot();
    const std::vector<std::string> expected = {
        "*****DC Idle Check Time 60000 ******",    "*****DC DemoteThreshold 45 ******",
        "*****DC Idle Threshold Scaling 2 ******", "*****DC Idle Disable 1 ******",
        "*****DC Promote Threshold 35 ******",     "*****DC Idle Disable From 0 to 1 ******",
    };
    EXPECT_EQ(OfNamedSettings(ValueTraces(traces.Texts())), expected);
}

// Runs alone in a fresh process (own CTest entry): the values traced last start as the record
// defaults, so AC values equal to them are not traced at the first refresh of a known scheme.
TEST_F(Snapshot, FreshProcessValueTraceStartsFromTheRecordDefaults) {
    ASSERT_TRUE(client.RemoveScheme(kSchemeB));
    ASSERT_TRUE(client.RemoveScheme(kSchemeC));
    const Values defaults = test::ValuesOf(ProcessorIdleSettings{}); // 50000, 40, 40, 0, 0
    for (std::size_t i = 0; i < kIdleSettingCount; ++i)
        ASSERT_TRUE(
            client.SetValue(kSchemeA, SettingId(static_cast<IdleSetting>(i)), true, defaults[i]));
    PwrManagerTool& m = Make();
    traces.Clear();
    m.RefreshSnapshot();
    const std::vector<std::string> expected = {
        "*****DC Idle Check Time 60000 ******",    "*****DC DemoteThreshold 45 ******",
        "*****DC Idle Threshold Scaling 2 ******", "*****DC Idle Disable 0 ******",
        "*****DC Promote Threshold 35 ******",
    };
    EXPECT_EQ(OfNamedSettings(ValueTraces(traces.Texts())), expected);
}

// Value traces only, without the change traces.
std::vector<std::string> ValuesTraced(const std::vector<std::string>& texts) {
    // The complement of the " From " filter: keeps the whole-block traces and drops the lines
    // about single changes.
    std::vector<std::string> kept;
    for (const std::string& text : ValueTraces(texts))
        if (text.find(" From ") == std::string::npos)
            kept.push_back(text);
    return kept;
}

// New AC and DC values of one scheme are traced AC first, each as a signed number.
TEST_F(Snapshot, ValueTraceGivesAcThenDcAsSignedNumbers) {
    ASSERT_TRUE(client.RemoveScheme(kSchemeB));
    ASSERT_TRUE(client.RemoveScheme(kSchemeC));
    PwrManagerTool& m = Make();
    m.RefreshSnapshot(); // A's own values are the ones traced last now
    const Values ac = {0xFFFFFFFF, 41, 31, 1, 4000000000u};
    const Values dc = {0x80000000, 46, 36, 1, 3};
    for (std::size_t i = 0; i < kIdleSettingCount; ++i) {
        ASSERT_TRUE(client.SetValue(kSchemeA, SettingId(static_cast<IdleSetting>(i)), true, ac[i]));
        ASSERT_TRUE(
            client.SetValue(kSchemeA, SettingId(static_cast<IdleSetting>(i)), false, dc[i]));
    }
    traces.Clear();
    m.RefreshSnapshot();
    const std::vector<std::string> expected = {
        "*****AC Idle Check Time -1 ******",
        "*****AC DemoteThreshold 41 ******",
        "*****AC Idle Threshold Scaling -294967296 ******",
        "*****AC Idle Disable 1 ******",
        "*****AC Promote Threshold 31 ******",
        "*****DC Idle Check Time -2147483648 ******",
        "*****DC DemoteThreshold 46 ******",
        "*****DC Idle Threshold Scaling 3 ******",
        "*****DC Idle Disable 1 ******",
        "*****DC Promote Threshold 36 ******",
    };
    EXPECT_EQ(OfNamedSettings(ValuesTraced(traces.Texts())), expected);
}

// A name outside ASCII reaches the record in the ANSI code page, not in the OEM one or UTF-8.
TEST_F(Snapshot, FriendlyNameIsTakenInTheAnsiCodePage) {
    // Bytes above 0x7F that stand alone in the single-byte code pages and in code page 932.
    const std::string ansi = "\xC9"
                             "conomie \xD6"
                             "ko \xDC";
    wchar_t wide[64] = {};
    // Deriving the wide name from the bytes makes the expectation fit whichever ANSI code page is
    // in use. The strict flag makes the conversion return 0 where the bytes are invalid, as under
    // UTF-8, and the test then stops here.
    ASSERT_LT(0, MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.c_str(), -1, wide, 64))
        << "code page " << GetACP();
    // Added before the manager is made, so the name is read during construction and the refresh
    // below must leave it as it is.
    ASSERT_TRUE(client.AddScheme(kSchemeD, wide, kAcD, kDcD));
    PwrManagerTool& m = Make();
    m.RefreshSnapshot();
    EXPECT_EQ(Current().at(Key(kSchemeD)).friendlyName, ansi) << "code page " << GetACP();
}

} // namespace
} // namespace ksidle::monitor_test
