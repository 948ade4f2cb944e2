#include "sim_runtime.h"

#include <utility>

namespace ksidle::sim {
namespace {

SRWLOCK g_lock = SRWLOCK_INIT;

// Created on first use, under the lock.
SimState& State() {
    static SimState state;
    return state;
}

// True when the rule makes this call fail; counts the call.
bool FailureDue(FailureRule& rule) {
    if (!rule.armed)
        return false;
    if (rule.nth == 0)
        return true;
    if (++rule.calls != rule.nth)
        return false;
    rule.armed = false; // only the n-th call fails
    return true;
}

// Waits at the function's gate, if one is set. The lock is released before the wait so that
// the test thread (and other entry points) keep working meanwhile. Events are set under the
// lock: once a test has cleared an event and closed its handle, no call still in flight can
// set whatever new event has been given the same handle value.
void PassGate(SimFunction function) {
    HANDLE release = nullptr;
    {
        LockedState state;
        const CallGate& gate = state->gates[function];
        release = gate.release;
        if (release != nullptr && gate.entered != nullptr)
            SetEvent(gate.entered);
    }
    if (release != nullptr)
        WaitForSingleObject(release, INFINITE);
}

// No C++ exception leaves an entry point: one that throws reports ERROR_OUTOFMEMORY for an
// exhausted allocation and ERROR_INTERNAL_ERROR for anything else.
template <typename Body> DWORD Win32Result(Body&& body) noexcept {
    return CallWithoutExceptions<DWORD>(ERROR_OUTOFMEMORY, ERROR_INTERNAL_ERROR, body);
}

// RunCall's steps. What can still throw here is the first use of the state (in PassGate).
DWORD PerformCall(SimFunction function, SimCall& call, CallWork work, void* context) {
    PassGate(function);
    {
        LockedState state;
        FailureRule& rule = state->failures[function];
        call.result = FailureDue(rule)
                          ? rule.error
                          : Win32Result([&] { return work(*state->store, call, context); });
        call.function = function;
        call.threadId = GetCurrentThreadId();
        // The call itself went through; a log that cannot grow only loses this entry.
        CallWithoutExceptions([&] { state->log.push_back(call); });
        if (const HANDLE event = state->events[function])
            SetEvent(event); // under the lock, for the reason told at PassGate
    }
    return call.result;
}

} // namespace

SimState::SimState() {
    SharedStore shared = OpenSharedStore();
    if (shared.store != nullptr) {
        store = std::move(shared.store);
        machineLock = std::move(shared.lock);
    } else {
        store = CreateProcessStore();
    }
}

LockedState::LockedState() {
    AcquireSRWLockExclusive(&g_lock);
    HANDLE machineLock = nullptr;
    try {
        machineLock = State().machineLock.get();
    } catch (...) {
        ReleaseSRWLockExclusive(&g_lock);
        throw;
    }
    // An abandoned mutex is ours as well: its owner died, the store stays usable.
    if (machineLock != nullptr)
        WaitForSingleObject(machineLock, INFINITE);
}

SimState& LockedState::operator*() {
    return State();
}

LockedState::~LockedState() {
    if (const HANDLE machineLock = State().machineLock.get())
        ReleaseMutex(machineLock);
    ReleaseSRWLockExclusive(&g_lock);
}

bool ValidFunction(int function) {
    return function >= 0 && function < SimFn_Count;
}

SimCall NewCall(HKEY rootKey) {
    SimCall call{};
    call.rootKey = rootKey;
    return call;
}

void RecordGuid(BOOL& has, GUID& where, const GUID* argument) {
    has = argument != nullptr;
    where = argument != nullptr ? *argument : GUID{};
}

DWORD RunCall(SimFunction function, SimCall call, CallWork work, void* context) {
    return Win32Result([&] { return PerformCall(function, call, work, context); });
}

} // namespace ksidle::sim
