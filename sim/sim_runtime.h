#pragma once

#include "scheme_store.h"
#include "sim_control.h"
#include "without_exceptions.h"

#include <windows.h>

#include <array>
#include <memory>
#include <vector>

// The library's process-wide state (log, failures, events, gates and the scheme store) behind
// one lock, and the frame every power-policy entry point runs in.
namespace ksidle::sim {

struct FailureRule {
    bool armed = false;
    DWORD nth = 0;   // 0: every call
    DWORD calls = 0; // calls seen since the rule was set
    DWORD error = ERROR_SUCCESS;
};

struct CallGate {
    HANDLE entered = nullptr;
    HANDLE release = nullptr;
};

// The schemes live in the prefix's shared store when it is a simulated machine (decided once,
// when the state is first used), otherwise in this process.
struct SimState {
    SimState();
    SimState(const SimState&) = delete;
    SimState& operator=(const SimState&) = delete;

    // Declared first, so that it is closed after the store it guards.
    UniqueHandle machineLock; // the shared store's named mutex; none in memory
    std::unique_ptr<SchemeStore> store;
    std::vector<SimCall> log;
    std::array<FailureRule, SimFn_Count> failures{};
    std::array<HANDLE, SimFn_Count> events{};
    std::array<CallGate, SimFn_Count> gates{};
    DWORD accessChecks = 0; // calls of PowerSettingAccessCheck
};

// Holds the state lock (and on a simulated machine the prefix's mutex) for its lifetime and
// gives access to the state.
class LockedState {
public:
    LockedState();
    ~LockedState();
    LockedState(const LockedState&) = delete;
    LockedState& operator=(const LockedState&) = delete;

    SimState& operator*();
    SimState* operator->() { return &**this; }
};

bool ValidFunction(int function);

// A logged call under construction: the arguments are filled in by the entry point, the value
// by its work, the result and thread by RunCall.
SimCall NewCall(HKEY rootKey);
void RecordGuid(BOOL& has, GUID& where, const GUID* argument);

// The work of one entry point, run under the lock when no failure is due. It may fill
// call.value. Returns the Win32 result.
using CallWork = DWORD (*)(SchemeStore& store, SimCall& call, void* context);

// Passes the function's gate (outside the lock), applies a due failure or runs the work, logs
// the call and then sets the function's call event. Throws nothing: an exception makes the
// result ERROR_OUTOFMEMORY (std::bad_alloc) or ERROR_INTERNAL_ERROR; one from the work is
// logged as the call's result.
DWORD RunCall(SimFunction function, SimCall call, CallWork work, void* context);

template <typename Work> DWORD RunCall(SimFunction function, const SimCall& call, Work& work) {
    return RunCall(
        function, call,
        [](SchemeStore& store, SimCall& c, void* context) -> DWORD {
            return (*static_cast<Work*>(context))(store, c);
        },
        &work);
}

} // namespace ksidle::sim
