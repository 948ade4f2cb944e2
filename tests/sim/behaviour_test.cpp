// The entry points behave as the platform documents them.
#include "sim_fixture.h"

#include <functional>
#include <iterator>
#include <vector>

namespace ksidle::sim::test {
namespace {

// IsEqualGUID gives an integer truth value; comparing it with FALSE turns it into a bool.
bool SameGuid(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b) != FALSE;
}

TEST_F(SimTest, ActiveSchemeIsHandedOutInLocalAllocMemory) {
    GUID* active = nullptr;
    ASSERT_EQ(api.PowerGetActiveScheme(nullptr, &active), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(SameGuid(*active, kSchemeA));
    // LocalSize may report more than was asked for, so only a lower bound holds. The caller owns
    // this block and must release it with LocalFree, which returns null on success.
    EXPECT_GE(LocalSize(active), sizeof(GUID));
    EXPECT_EQ(LocalFree(active), nullptr);

    // Removing the active scheme leaves none active; no other scheme moves up, though B is still
    // there. The pointer is cleared first so that anything stored by the failing call would show,
    // and the control client reports the same state as a null GUID.
    ASSERT_TRUE(client.RemoveScheme(kSchemeA));
    active = nullptr;
    EXPECT_EQ(api.PowerGetActiveScheme(nullptr, &active), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(active, nullptr);
    EXPECT_TRUE(SameGuid(client.Active(), GUID{}));
}

TEST_F(SimTest, EnumerateGivesSchemesInInsertionOrderThenNoMoreItems) {
    std::vector<GUID> seen;
    DWORD result = ERROR_SUCCESS;
    // With two schemes, indexes 0 and 1 succeed and index 2 ends the loop. The bound of 5 keeps an
    // enumeration that never ends from hanging the test: the last result would then be success and
    // fail the check after the loop.
    for (ULONG index = 0; index < 5; ++index) {
        GUID scheme{};
        // The size goes in as the buffer's capacity and comes out as the bytes needed, so it is
        // set anew for each call.
        DWORD size = sizeof scheme;
        result = api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                    reinterpret_cast<UCHAR*>(&scheme), &size);
        if (result != ERROR_SUCCESS)
            break;
        EXPECT_EQ(size, sizeof(GUID));
        seen.push_back(scheme);
    }
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(SameGuid(seen[0], kSchemeA));
    EXPECT_TRUE(SameGuid(seen[1], kSchemeB));
}

// Removing a scheme from the middle keeps the others in their order, each with its own
// values and name; one added again comes last.
TEST_F(SimTest, RemovalKeepsEveryOtherSchemeFoundWhereItIs) {
    LoadTestSchemes(client);
    ASSERT_TRUE(client.AddScheme(kSchemeD, L"D", kAcD, kDcD));
    ASSERT_TRUE(client.RemoveScheme(kSchemeB));
    ASSERT_TRUE(client.AddScheme(kSchemeB, L"B again", kAcB, kDcB));
    ASSERT_TRUE(client.RemoveScheme(kSchemeA)) << "the active one";
    const struct {
        const GUID* scheme;
        const wchar_t* name;
        const Values* ac;
    } expected[] = {{&kSchemeC, L"Power saver", &kAcC},
                    {&kSchemeD, L"D", &kAcD},
                    {&kSchemeB, L"B again", &kAcB}};
    for (ULONG index = 0; index < std::size(expected); ++index) {
        GUID scheme{};
        DWORD size = sizeof scheme;
        ASSERT_EQ(api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                     reinterpret_cast<UCHAR*>(&scheme), &size),
                  0u);
        EXPECT_TRUE(SameGuid(scheme, *expected[index].scheme)) << index;
        DWORD value = 0;
        EXPECT_EQ(api.PowerReadACValueIndex(nullptr, expected[index].scheme, &kSubgroup,
                                            &kDemoteThreshold, &value),
                  0u);
        EXPECT_EQ(value, (*expected[index].ac)[kDemoteIndex]) << index;
        wchar_t name[32] = {};
        size = sizeof name;
        EXPECT_EQ(api.PowerReadFriendlyName(nullptr, expected[index].scheme, nullptr, nullptr,
                                            reinterpret_cast<UCHAR*>(name), &size),
                  0u);
        EXPECT_STREQ(name, expected[index].name);
    }
    GUID scheme{};
    DWORD size = sizeof scheme;
    EXPECT_EQ(api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME,
                                 static_cast<ULONG>(std::size(expected)),
                                 reinterpret_cast<UCHAR*>(&scheme), &size),
              static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    DWORD value = 0;
    EXPECT_EQ(api.PowerReadACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kDemoteThreshold, &value),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SimTest, EnumerateReportsTheSizeItNeeds) {
    // A null buffer makes the call a size query: it succeeds even with a size of 0 and reports the
    // 16 bytes of a GUID.
    DWORD size = 0;
    EXPECT_EQ(api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 1, nullptr, &size),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(size, sizeof(GUID));

    // Eight bytes cannot hold a GUID. Unlike the size query, a buffer that is present but too
    // short is an error, yet the needed size is still reported so that the caller can retry.
    UCHAR small[8] = {};
    size = sizeof small;
    EXPECT_EQ(api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 0, small, &size),
              static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, sizeof(GUID));
    EXPECT_EQ(small[0], 0) << "a short buffer is left alone";
}

TEST_F(SimTest, FriendlyNameSizesAndShortBuffer) {
    // Sizes are in bytes and include the terminator, which sizeof of the literal counts too: 16
    // characters plus 1, at 2 bytes each, give 34.
    constexpr DWORD kNeeded = sizeof(L"High performance");
    DWORD size = 0;
    EXPECT_EQ(api.PowerReadFriendlyName(nullptr, &kSchemeB, nullptr, nullptr, nullptr, &size),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(size, kNeeded);

    wchar_t name[32];
    // One byte short, 33 instead of 34, is the closest case that must be refused.
    size = kNeeded - 1;
    EXPECT_EQ(api.PowerReadFriendlyName(nullptr, &kSchemeB, nullptr, nullptr,
                                        reinterpret_cast<UCHAR*>(name), &size),
              static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, kNeeded);

    // The filler leaves no stray zero in the buffer, so the string can end in the right place only
    // if the call writes the terminator itself.
    std::fill(std::begin(name), std::end(name), L'#');
    size = sizeof name;
    EXPECT_EQ(api.PowerReadFriendlyName(nullptr, &kSchemeB, nullptr, nullptr,
                                        reinterpret_cast<UCHAR*>(name), &size),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(size, kNeeded);
    EXPECT_EQ(std::wstring(name), L"High performance"); // zero-terminated

    // An empty name is not an error and still needs 2 bytes for its terminator. The buffer starts
    // with the H of the previous name, so the zero found there was written by this call.
    ASSERT_TRUE(client.SetFriendlyName(kSchemeB, L""));
    size = sizeof name;
    EXPECT_EQ(api.PowerReadFriendlyName(nullptr, &kSchemeB, nullptr, nullptr,
                                        reinterpret_cast<UCHAR*>(name), &size),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(size, sizeof(wchar_t));
    EXPECT_EQ(name[0], L'\0');
}

TEST_F(SimTest, ValueReadsGiveTheSchemesOwnValues) {
    // The reads take different schemes and power sources in turn, so a lookup that ignores either
    // one would return a number from the wrong array.
    DWORD value = 0;
    EXPECT_EQ(api.PowerReadACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kDemoteThreshold, &value),
              0u);
    EXPECT_EQ(value, kAcA[kDemoteIndex]);
    EXPECT_EQ(api.PowerReadDCValueIndex(nullptr, &kSchemeB, &kSubgroup, &kIdleDisable, &value), 0u);
    EXPECT_EQ(value, kDcB[kDisableIndex]);

    // This form also reports the registry type and the size. The value variable still holds B's
    // number from the read before, so the last check needs a real write into it.
    ULONG type = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(api.PowerReadDCValue(nullptr, &kSchemeA, &kSubgroup, &kDemoteThreshold, &type,
                                   reinterpret_cast<UCHAR*>(&value), &size),
              0u);
    EXPECT_EQ(type, static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(size, sizeof(DWORD));
    EXPECT_EQ(value, kDcA[kDemoteIndex]);

    // Two bytes are too few for a DWORD; the call must fail and ask for 4.
    BYTE small[2] = {};
    size = sizeof small;
    EXPECT_EQ(api.PowerReadACValue(nullptr, &kSchemeA, &kSubgroup, &kDemoteThreshold, &type, small,
                                   &size),
              static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, sizeof(DWORD));
}

TEST_F(SimTest, WritesChangeOnlyTheirSchemeAndPowerSource) {
    EXPECT_EQ(api.PowerWriteACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, 1), 0u);
    EXPECT_EQ(api.PowerWriteDCValueIndex(nullptr, &kSchemeB, &kSubgroup, &kDemoteThreshold, 99),
              0u);
    // The last argument picks AC when true and DC when false. Each write is checked together with
    // the same setting on the other power source, which must keep the fixture's number.
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), 1u);
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, false), kDcA[kDisableIndex]);
    EXPECT_EQ(client.Value(kSchemeB, kDemoteThreshold, false), 99u);
    EXPECT_EQ(client.Value(kSchemeB, kDemoteThreshold, true), kAcB[kDemoteIndex]);
}

TEST_F(SimTest, SetActiveSchemeSwitchesOnlyToKnownSchemes) {
    EXPECT_EQ(api.PowerSetActiveScheme(nullptr, &kUnknownScheme),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The refused switch must leave A active and not clear the active scheme.
    EXPECT_TRUE(SameGuid(client.Active(), kSchemeA));
    EXPECT_EQ(api.PowerSetActiveScheme(nullptr, &kSchemeB), 0u);
    EXPECT_TRUE(SameGuid(client.Active(), kSchemeB));
}

// As on the platform, a write into the active scheme reaches the processor only with the next
// activation of a scheme; the values in effect are the active scheme's at that activation.
TEST_F(SimTest, ValuesTakeEffectOnlyWhenTheirSchemeIsActivated) {
    // Reads the values taken over at the last activation, whereas client.Value reads what is
    // stored in a scheme. The two differ between a write and the next activation.
    const auto inEffect = [&](const GUID& setting, bool ac) {
        return client.ValueInEffect(setting, ac);
    };
    EXPECT_EQ(inEffect(kDemoteThreshold, true), kAcA[kDemoteIndex]) << "A's at its activation";
    EXPECT_EQ(inEffect(kIdleDisable, false), kDcA[kDisableIndex]);

    // One value is written through an entry point and the other through the control client;
    // neither route may reach the values in effect.
    EXPECT_EQ(api.PowerWriteACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kDemoteThreshold, 77),
              0u);
    ASSERT_TRUE(client.SetValue(kSchemeA, kIdleDisable, false, 1));
    EXPECT_EQ(inEffect(kDemoteThreshold, true), kAcA[kDemoteIndex]) << "stored only";
    EXPECT_EQ(inEffect(kIdleDisable, false), kDcA[kDisableIndex]) << "stored only";

    // Activating the active scheme again must not be skipped as a change of nothing: it is what
    // brings 77 and 1 into effect.
    EXPECT_EQ(api.PowerSetActiveScheme(nullptr, &kSchemeA), 0u) << "the scheme already active";
    EXPECT_EQ(inEffect(kDemoteThreshold, true), 77u);
    EXPECT_EQ(inEffect(kIdleDisable, false), 1u);

    // B stores 5 while A's 77 stays in effect. The switch then goes through the control client,
    // which must take over the values just as the entry point does.
    EXPECT_EQ(api.PowerWriteACValueIndex(nullptr, &kSchemeB, &kSubgroup, &kDemoteThreshold, 5), 0u);
    EXPECT_EQ(inEffect(kDemoteThreshold, true), 77u) << "a scheme that is not active";
    ASSERT_TRUE(client.SetActive(kSchemeB));
    EXPECT_EQ(inEffect(kDemoteThreshold, true), 5u);
    EXPECT_EQ(inEffect(kIdleDisable, false), kDcB[kDisableIndex]);

    EXPECT_EQ(api.PowerSetActiveScheme(nullptr, &kUnknownScheme),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(inEffect(kDemoteThreshold, true), 5u) << "a refused activation changes nothing";
    // The values in effect are a copy, so they survive even when the active scheme they came from
    // is removed.
    ASSERT_TRUE(client.RemoveScheme(kSchemeB));
    EXPECT_EQ(inEffect(kDemoteThreshold, true), 5u) << "they outlast their scheme";

    // A reset also drops that copy, and a read without one throws. Loading the standard schemes
    // activates one by itself, so no SetActive is needed before the next read.
    client.Reset();
    EXPECT_THROW(inEffect(kDemoteThreshold, true), std::runtime_error) << "nothing activated";
    ASSERT_TRUE(client.LoadStandardSchemes());
    EXPECT_EQ(inEffect(kIdleDisable, true), client.Value(client.Active(), kIdleDisable, true))
        << "the standard schemes start with Balanced's in effect";
}

// A scheme that no longer carries a setting, as a platform's scheme without it: its reads and
// writes of it fail with ERROR_FILE_NOT_FOUND, its other settings and the other schemes go on as
// before, and its activation puts none of it into effect; new schemes carry it again.
TEST_F(SimTest, ADroppedSettingIsNoLongerCarriedByItsScheme) {
    ASSERT_TRUE(client.DropSetting(kSchemeA, kIdleStateMaximum));
    DWORD value = 0;
    EXPECT_EQ(api.PowerReadACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleStateMaximum, &value),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(api.PowerReadDCValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleStateMaximum, &value),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(api.PowerWriteDCValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleStateMaximum, 0),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(client.Carries(kSchemeA, kIdleStateMaximum, false)) << "the write stored nothing";
    EXPECT_EQ(api.PowerReadACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, &value), 0u);
    EXPECT_EQ(value, kAcA[kDisableIndex]);
    EXPECT_EQ(client.Value(kSchemeB, kIdleStateMaximum, true), kAcB[kStateMaximumIndex]);

    EXPECT_EQ(client.ValueInEffect(kIdleStateMaximum, true), kAcA[kStateMaximumIndex])
        << "in effect until the next activation";
    ASSERT_TRUE(client.SetActive(kSchemeA));
    EXPECT_THROW(client.ValueInEffect(kIdleStateMaximum, true), std::runtime_error);
    EXPECT_EQ(client.ValueInEffect(kIdleDisable, true), kAcA[kDisableIndex]);
    ASSERT_TRUE(client.SetActive(kSchemeB));
    EXPECT_EQ(client.ValueInEffect(kIdleStateMaximum, false), kDcB[kStateMaximumIndex]);

    EXPECT_FALSE(client.DropSetting(kUnknownScheme, kIdleStateMaximum));
    EXPECT_FALSE(client.DropSetting(kSchemeB, kUnknownScheme)) << "no such setting";
    LoadTestSchemes(client, 2);
    EXPECT_EQ(client.Value(kSchemeA, kIdleStateMaximum, true), kAcA[kStateMaximumIndex]);
}

// A call that must fail, the error it must return and the label printed if it does not. The entry
// points are passed in, while the other arguments are captured from the test.
struct ErrorCase {
    const char* what;
    std::function<DWORD(const PowerPolicyApi&)> call;
    DWORD expected;
};

TEST_F(SimTest, UnknownTargetsAndNullPointersFail) {
    static const GUID kOtherSubgroup = {
        0x238C9FA8, 0x0AAD, 0x41ED, {0x83, 0xF4, 0x97, 0xBE, 0x24, 0x2C, 0x8F, 0x20}};
    DWORD value = 0;
    DWORD size = 64;
    BYTE buffer[64];
    GUID* active = nullptr;
    const std::vector<ErrorCase> cases = {
        {"read unknown scheme",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadACValueIndex(nullptr, &kUnknownScheme, &kSubgroup, &kIdleDisable,
                                            &value);
         },
         ERROR_FILE_NOT_FOUND},
        {"read other subgroup",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadDCValueIndex(nullptr, &kSchemeA, &kOtherSubgroup, &kIdleDisable,
                                            &value);
         },
         ERROR_FILE_NOT_FOUND},
        {"read no subgroup",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadDCValueIndex(nullptr, &kSchemeA, nullptr, &kIdleDisable, &value);
         },
         ERROR_FILE_NOT_FOUND},
        {"read setting outside the idle settings",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kSubgroup, &value);
         },
         ERROR_FILE_NOT_FOUND},
        {"read value of unknown scheme",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadACValue(nullptr, &kUnknownScheme, &kSubgroup, &kIdleDisable, nullptr,
                                       buffer, &size);
         },
         ERROR_FILE_NOT_FOUND},
        {"write unknown scheme",
         [&](const PowerPolicyApi& a) {
             return a.PowerWriteACValueIndex(nullptr, &kUnknownScheme, &kSubgroup, &kIdleDisable,
                                             1);
         },
         ERROR_FILE_NOT_FOUND},
        {"write other subgroup",
         [&](const PowerPolicyApi& a) {
             return a.PowerWriteDCValueIndex(nullptr, &kSchemeA, &kOtherSubgroup, &kIdleDisable, 1);
         },
         ERROR_FILE_NOT_FOUND},
        {"name of unknown scheme",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadFriendlyName(nullptr, &kUnknownScheme, nullptr, nullptr, buffer,
                                            &size);
         },
         ERROR_FILE_NOT_FOUND},
        {"read index without output",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"read index without scheme",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadDCValueIndex(nullptr, nullptr, &kSubgroup, &kIdleDisable, &value);
         },
         ERROR_INVALID_PARAMETER},
        {"read value without size",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadDCValue(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, nullptr,
                                       buffer, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"write without setting",
         [&](const PowerPolicyApi& a) {
             return a.PowerWriteACValueIndex(nullptr, &kSchemeA, &kSubgroup, nullptr, 1);
         },
         ERROR_INVALID_PARAMETER},
        {"enumerate without size",
         [&](const PowerPolicyApi& a) {
             return a.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 0, buffer, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"name without size",
         [&](const PowerPolicyApi& a) {
             return a.PowerReadFriendlyName(nullptr, &kSchemeA, nullptr, nullptr, buffer, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"active scheme without output",
         [&](const PowerPolicyApi& a) { return a.PowerGetActiveScheme(nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"set active without scheme",
         [&](const PowerPolicyApi& a) { return a.PowerSetActiveScheme(nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"active scheme after its removal",
         [&](const PowerPolicyApi& a) {
             client.RemoveScheme(kSchemeA);
             return a.PowerGetActiveScheme(nullptr, &active);
         },
         ERROR_FILE_NOT_FOUND},
    };
    for (const ErrorCase& c : cases) {
        size = sizeof buffer;
        EXPECT_EQ(c.call(api), c.expected) << c.what;
    }
    EXPECT_EQ(active, nullptr);
    // Nothing was written by any of them.
    EXPECT_EQ(client.Value(kSchemeB, kIdleDisable, true), kAcB[kDisableIndex]);
}

TEST_F(SimTest, ControlFunctionsRefuseWhatIsNotThere) {
    // A duplicate is refused as a whole: A keeps its own values and does not take those offered
    // for B.
    EXPECT_FALSE(client.AddScheme(kSchemeA, L"again", kAcB, kDcB));
    EXPECT_EQ(client.Value(kSchemeA, kDemoteThreshold, true), kAcA[kDemoteIndex]);
    EXPECT_FALSE(client.SetActive(kUnknownScheme));
    EXPECT_FALSE(client.SetValue(kSchemeA, kSubgroup, true, 1));
    EXPECT_FALSE(client.SetValue(kUnknownScheme, kIdleDisable, true, 1));
    EXPECT_FALSE(client.RemoveScheme(kUnknownScheme));
    // Value returns the number itself and has no false to give, so an unknown scheme has to throw.
    EXPECT_THROW(client.Value(kUnknownScheme, kIdleDisable, true), std::runtime_error);
    EXPECT_TRUE(client.Log().empty()) << "control calls are not logged";

    client.Reset();
    DWORD size = 0;
    EXPECT_EQ(api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 0, nullptr, &size),
              static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SameGuid(client.Active(), GUID{}));
    // The single entry is the enumeration above: an entry point call is logged even when it fails,
    // while Reset and Active add nothing.
    ASSERT_EQ(client.Log().size(), 1u);
}

// The count of handed-out GUIDs follows LocalFree, also when the heap hands a freed block's
// address out again.
TEST_F(SimTest, HeldActiveSchemesFollowWhatIsHandedOutAndFreed) {
    EXPECT_EQ(client.HeldActiveSchemes(), 0u);
    GUID* first = nullptr;
    GUID* second = nullptr;
    ASSERT_EQ(api.PowerGetActiveScheme(nullptr, &first), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(api.PowerGetActiveScheme(nullptr, &second), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(client.HeldActiveSchemes(), 2u);
    EXPECT_EQ(LocalFree(first), nullptr);
    EXPECT_EQ(client.HeldActiveSchemes(), 1u);
    // Freeing and asking again at once makes it likely that the heap returns the same address. A
    // count that remembers addresses without noticing the free would drift from 2 and 1 over the
    // rounds.
    for (int round = 0; round < 3; ++round) {
        GUID* again = nullptr;
        ASSERT_EQ(api.PowerGetActiveScheme(nullptr, &again), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(client.HeldActiveSchemes(), 2u) << round;
        EXPECT_EQ(LocalFree(again), nullptr);
        EXPECT_EQ(client.HeldActiveSchemes(), 1u) << round;
    }
    // The size has to be read before the block is freed. An allocation of the same size is then
    // the one most likely to land on the old address.
    const SIZE_T size = LocalSize(second);
    EXPECT_EQ(LocalFree(second), nullptr);
    EXPECT_EQ(client.HeldActiveSchemes(), 0u);
    // The freed address handed to another owner of the same size is not counted either.
    void* reused = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, size);
    // Must hold whether or not the address was reused, as this block did not come from
    // PowerGetActiveScheme.
    EXPECT_EQ(client.HeldActiveSchemes(), 0u);
    LocalFree(reused);

    ASSERT_EQ(api.PowerGetActiveScheme(nullptr, &first), static_cast<DWORD>(ERROR_SUCCESS));
    client.Reset();
    EXPECT_EQ(client.HeldActiveSchemes(), 0u) << "a reset forgets what was handed out";
    // The reset cleared only the count; the block is still the caller's to free.
    LocalFree(first);
}

// A caller that frees each GUID at once, amid other allocations of the process heap, as a
// monitor does: the count stays right, and the library never looks at a block once it has been
// given back (under WINEDEBUG=err+heap, which the "sim_heap" test sets, Wine would say so for a
// freed block handed to HeapValidate or LocalSize).
TEST_F(SimTest, HeldActiveSchemesStayRightAmidOtherAllocations) {
    const HANDLE heap = GetProcessHeap();
    std::vector<void*> others;
    std::vector<GUID*> kept;
    unsigned random = 1;
    const auto next = [&random](unsigned range) {
        random = random * 1103515245u + 12345u;
        return (random >> 16) % range;
    };
    constexpr int kRounds = 3000;
    constexpr int kKeepEvery = 100;
    for (int round = 0; round < kRounds; ++round) {
        GUID* active = nullptr;
        ASSERT_EQ(api.PowerGetActiveScheme(nullptr, &active), static_cast<DWORD>(ERROR_SUCCESS));
        if (round % kKeepEvery == 0) {
            kept.push_back(active);
        } else {
            ASSERT_EQ(LocalFree(active), nullptr);
        }
        for (unsigned n = next(8); n > 0; --n)
            others.push_back(HeapAlloc(heap, 0, 8 + next(200)));
        while (others.size() > 50) {
            const auto victim = others.begin() + next(static_cast<unsigned>(others.size()));
            HeapFree(heap, 0, *victim);
            others.erase(victim);
        }
        if (round % 500 == 0) {
            EXPECT_EQ(client.HeldActiveSchemes(), kept.size()) << "round " << round;
        }
    }
    EXPECT_EQ(client.HeldActiveSchemes(), kept.size());
    for (GUID* active : kept)
        LocalFree(active);
    for (void* other : others)
        HeapFree(heap, 0, other);
    EXPECT_EQ(client.HeldActiveSchemes(), 0u);
}

} // namespace
} // namespace ksidle::sim::test
