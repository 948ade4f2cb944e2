// The call log, failures on demand, call events and gates.
#include "program_support.h"
#include "sim_fixture.h"

#include <thread>
#include <vector>

namespace ksidle::sim::test {
namespace {

using tools::NewEvent;

bool Signalled(const UniqueHandle& event, DWORD timeout = 0) {
    return WaitForSingleObject(event.get(), timeout) == WAIT_OBJECT_0;
}

constexpr DWORD kGenerousWait = 10000; // only ever reached when the library is broken

DWORD WriteDisable(const PowerPolicyApi& api, DWORD value) {
    return api.PowerWriteACValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, value);
}

TEST_F(SimTest, LogHoldsEveryCallInOrderWithItsArguments) {
    HKEY root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
    UniqueLocalMemory<GUID> active;
    ASSERT_EQ(api.PowerGetActiveScheme(nullptr, active.put()), 0u);
    GUID scheme{};
    DWORD size = sizeof scheme;
    api.PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 1,
                       reinterpret_cast<UCHAR*>(&scheme), &size);
    DWORD value = 0;
    api.PowerReadDCValueIndex(nullptr, &kSchemeB, &kSubgroup, &kDemoteThreshold, &value);
    api.PowerWriteACValueIndex(root, &kSchemeA, &kSubgroup, &kIdleDisable, 99);
    api.PowerSetActiveScheme(nullptr, &kUnknownScheme);

    const std::vector<SimCall> log = client.Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].function, SimFn_PowerGetActiveScheme);
    EXPECT_TRUE(log[0].hasScheme) << "the scheme handed out";
    EXPECT_TRUE(IsEqualGUID(log[0].scheme, kSchemeA));

    EXPECT_EQ(log[1].function, SimFn_PowerEnumerate);
    EXPECT_FALSE(log[1].hasScheme);
    EXPECT_EQ(log[1].accessFlags, static_cast<DWORD>(ACCESS_SCHEME));
    EXPECT_EQ(log[1].index, 1u);
    EXPECT_EQ(log[1].bufferSize, sizeof(GUID));

    EXPECT_EQ(log[2].function, SimFn_PowerReadDCValueIndex);
    EXPECT_TRUE(IsEqualGUID(log[2].scheme, kSchemeB));
    EXPECT_TRUE(IsEqualGUID(log[2].subgroup, kSubgroup));
    EXPECT_TRUE(IsEqualGUID(log[2].setting, kDemoteThreshold));
    EXPECT_EQ(log[2].value, kDcB[kDemoteIndex]) << "the value handed out";

    EXPECT_EQ(log[3].rootKey, root);
    EXPECT_EQ(Describe(log[3]), "PowerWriteACValueIndex {381B4222-F694-41F0-9685-FF5BB260DF2E} "
                                "{54533251-82BE-4824-96C1-47B60B740D00} "
                                "{5D76A2CA-E8C0-402F-A133-2158492D58AD} 99 -> 0");
    EXPECT_EQ(log[4].result, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    for (const SimCall& call : log)
        EXPECT_EQ(call.threadId, GetCurrentThreadId());

    client.ClearLog();
    EXPECT_TRUE(client.Log().empty());
}

TEST_F(SimTest, FailureOnEveryCallDoesNothingElseAndIsLogged) {
    client.Fail(SimFn_PowerWriteACValueIndex, 0, ERROR_ACCESS_DENIED);
    client.Fail(SimFn_PowerGetActiveScheme, 0, ERROR_GEN_FAILURE);
    for (DWORD value : {7u, 8u})
        EXPECT_EQ(WriteDisable(api, value), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    GUID* active = nullptr;
    EXPECT_EQ(api.PowerGetActiveScheme(nullptr, &active), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(active, nullptr);
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), kAcA[kDisableIndex]);
    EXPECT_EQ(api.PowerWriteDCValueIndex(nullptr, &kSchemeA, &kSubgroup, &kIdleDisable, 5), 0u)
        << "other functions are untouched";

    const std::vector<SimCall> log = client.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].value, 8u);
    EXPECT_EQ(log[1].result, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    client.ClearFailures();
    EXPECT_EQ(WriteDisable(api, 9), 0u);
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), 9u);
}

TEST_F(SimTest, FailureOnTheNthCallFailsOnlyThatOne) {
    WriteDisable(api, 1); // calls before the rule do not count
    client.Fail(SimFn_PowerWriteACValueIndex, 3, ERROR_ACCESS_DENIED);
    std::vector<DWORD> results;
    for (DWORD value = 10; value < 15; ++value)
        results.push_back(WriteDisable(api, value));
    EXPECT_EQ(results, (std::vector<DWORD>{0, 0, ERROR_ACCESS_DENIED, 0, 0}));

    // A new rule replaces the old one and counts from zero.
    client.Fail(SimFn_PowerWriteACValueIndex, 2, ERROR_GEN_FAILURE);
    client.Fail(SimFn_PowerWriteACValueIndex, 1, ERROR_INVALID_DATA);
    EXPECT_EQ(WriteDisable(api, 20), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(WriteDisable(api, 21), 0u);
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), 21u);
}

// A refused write answers its error for one value of one scheme only, changes nothing and is
// logged; lifting it, removing the scheme or emptying the schemes ends it.
TEST_F(SimTest, ARefusedWriteAnswersItsErrorForThatValueOnly) {
    ASSERT_TRUE(client.RefuseWrite(kSchemeA, kIdleDisable, true, ERROR_ACCESS_DENIED));
    ASSERT_TRUE(client.RefuseWrite(kSchemeB, kDemoteThreshold, false, ERROR_INVALID_FUNCTION));
    EXPECT_FALSE(client.RefuseWrite(kUnknownScheme, kIdleDisable, true, ERROR_ACCESS_DENIED));
    EXPECT_FALSE(client.RefuseWrite(kSchemeA, kSubgroup, true, ERROR_ACCESS_DENIED));

    EXPECT_EQ(WriteDisable(api, 7), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), kAcA[kDisableIndex]);
    const auto write = [&](auto function, const GUID& scheme, const GUID& setting) {
        return (api.*function)(nullptr, &scheme, &kSubgroup, &setting, 3);
    };
    const auto ac = &PowerPolicyApi::PowerWriteACValueIndex;
    const auto dc = &PowerPolicyApi::PowerWriteDCValueIndex;
    EXPECT_EQ(write(dc, kSchemeA, kIdleDisable), 0u) << "the other power source";
    EXPECT_EQ(write(ac, kSchemeA, kDemoteThreshold), 0u) << "another setting";
    EXPECT_EQ(write(ac, kSchemeB, kIdleDisable), 0u) << "another scheme";
    EXPECT_EQ(write(dc, kSchemeB, kDemoteThreshold), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(client.SetValue(kSchemeA, kIdleDisable, true, 4)) << "an edit from outside";
    const std::vector<SimCall> log = client.Log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].value, 7u);
    EXPECT_EQ(log[0].result, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    const std::vector<SimWriteRefusal> refusals = client.WriteRefusals();
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(refusals[0].scheme, kSchemeA) ^
                IsEqualGUID(refusals[1].scheme, kSchemeA));
    for (const SimWriteRefusal& refusal : refusals) {
        const bool a = IsEqualGUID(refusal.scheme, kSchemeA) != FALSE;
        EXPECT_TRUE(IsEqualGUID(refusal.setting, a ? kIdleDisable : kDemoteThreshold));
        EXPECT_EQ(refusal.ac, a ? TRUE : FALSE);
        EXPECT_EQ(refusal.error,
                  static_cast<DWORD>(a ? ERROR_ACCESS_DENIED : ERROR_INVALID_FUNCTION));
    }

    ASSERT_TRUE(client.RefuseWrite(kSchemeA, kIdleDisable, true, ERROR_SUCCESS));
    EXPECT_EQ(WriteDisable(api, 8), 0u) << "lifted";
    ASSERT_TRUE(client.RemoveScheme(kSchemeB));
    EXPECT_TRUE(client.WriteRefusals().empty()) << "gone with its scheme";
    ASSERT_TRUE(client.AddScheme(kSchemeB, L"B again", kAcB, kDcB));
    EXPECT_EQ(write(dc, kSchemeB, kDemoteThreshold), 0u);

    ASSERT_TRUE(client.RefuseWrite(kSchemeA, kIdleDisable, true, ERROR_ACCESS_DENIED));
    client.ClearWriteRefusals();
    EXPECT_EQ(WriteDisable(api, 9), 0u);
    ASSERT_TRUE(client.RefuseWrite(kSchemeA, kIdleDisable, true, ERROR_ACCESS_DENIED));
    client.Reset();
    EXPECT_TRUE(client.WriteRefusals().empty()) << "a reset ends every refusal";
}

TEST_F(SimTest, CallEventIsSetAfterEveryCall) {
    const UniqueHandle called = NewEvent();
    client.SetCallEvent(SimFn_PowerSetActiveScheme, called.get());
    WriteDisable(api, 1);
    EXPECT_FALSE(Signalled(called));
    api.PowerSetActiveScheme(nullptr, &kUnknownScheme); // failed calls count too
    EXPECT_TRUE(Signalled(called));
    api.PowerSetActiveScheme(nullptr, &kSchemeB);
    EXPECT_TRUE(Signalled(called));

    client.SetCallEvent(SimFn_PowerSetActiveScheme, nullptr);
    api.PowerSetActiveScheme(nullptr, &kSchemeA);
    EXPECT_FALSE(Signalled(called));
}

TEST_F(SimTest, GateHoldsACallOnAnotherThreadUntilReleased) {
    const UniqueHandle entered = NewEvent();
    const UniqueHandle release = NewEvent();
    const UniqueHandle done = NewEvent();
    client.SetCallGate(SimFn_PowerWriteACValueIndex, entered.get(), release.get());
    client.SetCallEvent(SimFn_PowerWriteACValueIndex, done.get());

    DWORD result = ERROR_GEN_FAILURE;
    DWORD worker = 0;
    std::thread thread([&] {
        worker = GetCurrentThreadId();
        result = WriteDisable(api, 42);
    });
    ASSERT_TRUE(Signalled(entered, kGenerousWait));

    // While the call waits the library stays usable: the lock is not held.
    EXPECT_TRUE(client.Log().empty());
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), kAcA[kDisableIndex]);
    EXPECT_EQ(api.PowerSetActiveScheme(nullptr, &kSchemeB), 0u);
    EXPECT_FALSE(Signalled(done));

    client.SetCallGate(SimFn_PowerWriteACValueIndex, nullptr, nullptr);
    SetEvent(release.get());
    thread.join();
    EXPECT_TRUE(Signalled(done));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(client.Value(kSchemeA, kIdleDisable, true), 42u);

    const std::vector<SimCall> log = client.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].function, SimFn_PowerSetActiveScheme);
    EXPECT_EQ(log[1].function, SimFn_PowerWriteACValueIndex);
    EXPECT_EQ(log[1].threadId, worker);

    // The gate is gone: the next call goes straight through.
    EXPECT_EQ(WriteDisable(api, 43), 0u);
    EXPECT_FALSE(Signalled(entered));
}

} // namespace
} // namespace ksidle::sim::test
