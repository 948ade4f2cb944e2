#include "running_hold.h"

#include "exclusive_lock.h"
#include "module_path.h"
#include "running_state.h"
#include "without_exceptions.h"

#include <optional>

namespace ksidle {
namespace {

// A start that fails leaves no hold; the next Run tries again.
PwrManagerTool* TryStart(NewManager make) {
    PwrManagerTool* manager = nullptr;
    CallWithoutExceptions([&] { manager = StartHeldManager(make); });
    return manager;
}

} // namespace

bool RunningHold::Begin(DWORD releaseDelayMs, NewManager make) {
    ExclusiveLock lock(m_lock);
    m_wake.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    m_loopEnded.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The module stays while the thread still runs in it; the thread gives the reference back.
    m_threadModule =
        m_wake && m_loopEnded
            ? ReferenceModuleAt(reinterpret_cast<const void*>(&RunningHold::ThreadProc))
            : nullptr;
    m_active = true;
    m_ending = false;
    m_startFailed = false;
    m_running = 0;
    m_releaseAt = 0;
    m_releaseDelayMs = releaseDelayMs;
    m_make = make;
    if (m_threadModule != nullptr)
        m_thread.reset(CreateThread(nullptr, 0, &RunningHold::ThreadProc, this, 0, nullptr));
    if (!m_thread) {
        if (m_threadModule != nullptr)
            FreeLibrary(m_threadModule);
        m_threadModule = nullptr;
        m_active = false;
        m_wake.reset();
        m_loopEnded.reset();
        return false;
    }
    return true;
}

void RunningHold::End() {
    {
        ExclusiveLock lock(m_lock);
        if (!m_active)
            return;
        m_ending = true;
        Wake();
    }
    // The wait is for the loop's end, not the thread's: a thread ends only with the loader lock,
    // which a host that drops its last plug-in from its DllMain holds.
    WaitForSingleObject(m_loopEnded.get(), INFINITE);
    ExclusiveLock lock(m_lock);
    m_active = false;
    m_running = 0;
    m_releaseAt = 0;
    m_thread.reset();
    m_threadModule = nullptr;
    m_wake.reset();
    m_loopEnded.reset();
}

void RunningHold::Run(bool& running) {
    ExclusiveLock lock(m_lock);
    if (!m_active || m_ending || running)
        return;
    running = true;
    if (m_running++ == 0) {
        m_releaseAt = 0;
        m_startFailed = false;
        Wake();
    }
}

void RunningHold::Stop(bool& running) {
    ExclusiveLock lock(m_lock);
    if (!m_active || !running)
        return;
    running = false;
    if (--m_running == 0) {
        // Never 0: that stands for no delay.
        m_releaseAt = GetTickCount64() + m_releaseDelayMs + 1;
        Wake();
    }
}

void RunningHold::Wake() {
    SetEvent(m_wake.get());
}

RunningHold::Step RunningHold::NextStep(bool holding, DWORD& waitMs) const {
    waitMs = INFINITE;
    if (m_ending)
        return Step::End;
    // Within the delay after the last Stop the hold goes on; a Run and Stop that came before
    // this thread could start their hold still hold until the delay is over.
    const ULONGLONG now = GetTickCount64();
    const bool inDelay = m_running == 0 && m_releaseAt != 0 && now < m_releaseAt;
    const bool wanted = m_running > 0 || inDelay;
    if (wanted && !holding)
        return m_startFailed ? Step::Wait : Step::Start;
    if (!wanted && holding)
        return Step::Release;
    if (holding && inDelay)
        waitMs = static_cast<DWORD>(m_releaseAt - now);
    return Step::Wait;
}

RunningHold::Note RunningHold::NoteNow(bool holding) const {
    if (!holding)
        return {RunningState::NothingRuns, 0};
    if (m_running > 0 || m_releaseAt == 0)
        return {RunningState::Holding, 0};
    // The tick count is no time of day: the end of the delay as the system's time.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = GetTickCount64();
    const ULONGLONG left = m_releaseAt > ticks ? m_releaseAt - ticks : 0;
    const ULONGLONG nowTime =
        (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr ULONGLONG kFileTimeUnitsPerMs = 10000;
    return {RunningState::InDelay, nowTime + left * kFileTimeUnitsPerMs};
}

void RunningHold::Loop() {
    PwrManagerTool* manager = nullptr;
    // What ksidle-hold --status shows of this process; written only when it changes.
    RunningStateBoard board;
    std::optional<Note> shown;
    for (;;) {
        DWORD waitMs = INFINITE;
        Step step = Step::Wait;
        Note note;
        {
            ExclusiveLock lock(m_lock);
            step = NextStep(manager != nullptr, waitMs);
            note = NoteNow(manager != nullptr);
        }
        switch (step) {
        case Step::Wait:
            if (!shown || shown->state != note.state) {
                board.Show(note.state, note.releaseAt);
                shown = note;
            }
            WaitForSingleObject(m_wake.get(), waitMs);
            break;
        case Step::Start:
            manager = TryStart(m_make);
            if (manager == nullptr) {
                // Nothing is held until the next Run tries again.
                ExclusiveLock lock(m_lock);
                m_startFailed = true;
            }
            break;
        case Step::Release:
        case Step::End:
            if (manager != nullptr)
                StopHeldManager(manager);
            manager = nullptr;
            if (step == Step::End)
                return;
            break;
        }
    }
}

DWORD WINAPI RunningHold::ThreadProc(LPVOID parameter) {
    auto* const hold = static_cast<RunningHold*>(parameter);
    // Read now: once the loop has ended, End may close or reuse them.
    const HANDLE loopEnded = hold->m_loopEnded.get();
    const HMODULE module = hold->m_threadModule;
    hold->Loop();
    SetEvent(loopEnded);
    // The module may be unloaded as this reference goes; the call does not return into it.
    FreeLibraryAndExitThread(module, 0);
}

RunningHold& ProcessRunningHold() {
    static RunningHold hold;
    return hold;
}

} // namespace ksidle
