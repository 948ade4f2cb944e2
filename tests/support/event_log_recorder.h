#pragma once

#include "event_reporter.h"
#include "seams.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

// Stands in for the Event Log through the seams: keeps every event reported, in order, and can
// make the log one that cannot be opened, or one that keeps the reporter waiting. Every event
// counts again as a first in the process.
namespace ksidle::test {

struct LoggedEvent {
    DWORD id = 0;
    WORD type = 0;
    std::vector<std::wstring> strings;
    DWORD thread = 0; // the thread that reported it
};

class EventLogRecorder {
public:
    EventLogRecorder() {
        // What an earlier test queued goes out where it was meant to go, not into this record.
        WaitForQueuedEvents(kWaitMs);
        State& state = Shared();
        {
            std::lock_guard<std::mutex> lock(state.lock);
            state.events.clear();
            state.source.clear();
            state.opens = true;
            state.gate.reset();
            state.registered = 0;
            state.deregistered = 0;
        }
        Seams().registerEventSource = &Register;
        Seams().reportEvent = &Report;
        Seams().deregisterEventSource = &Deregister;
        ForgetEventsOfProcess();
    }
    ~EventLogRecorder() {
        Release();
        WaitForQueuedEvents(kWaitMs);
        Seams().registerEventSource = &::RegisterEventSourceW;
        Seams().reportEvent = &::ReportEventW;
        Seams().deregisterEventSource = &::DeregisterEventSource;
    }
    EventLogRecorder(const EventLogRecorder&) = delete;
    EventLogRecorder& operator=(const EventLogRecorder&) = delete;

    // Every event reported so far, once the reporter has nothing left to report.
    std::vector<LoggedEvent> Events() const {
        EXPECT_TRUE(WaitForQueuedEvents(kWaitMs)) << "the reporter never finished";
        State& state = Shared();
        std::lock_guard<std::mutex> lock(state.lock);
        return state.events;
    }
    // The reported events with this id.
    std::vector<LoggedEvent> WithId(DWORD id) const {
        std::vector<LoggedEvent> found;
        for (const LoggedEvent& event : Events())
            if (event.id == id)
                found.push_back(event);
        return found;
    }

    // The source cannot be registered: RegisterEventSource returns null.
    void CannotOpen() { Shared().opens = false; }
    // RegisterEventSource waits until Release.
    void Block() { Shared().gate.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
    void Release() {
        if (Shared().gate)
            SetEvent(Shared().gate.get());
    }

    int Registered() const { return Shared().registered; }
    int Deregistered() const { return Shared().deregistered; }
    std::wstring SourceName() const {
        std::lock_guard<std::mutex> lock(Shared().lock);
        return Shared().source;
    }

    static constexpr DWORD kWaitMs = 10000;

private:
    struct State {
        std::mutex lock;
        std::vector<LoggedEvent> events;
        std::wstring source;
        bool opens = true;
        UniqueHandle gate;
        int registered = 0;
        int deregistered = 0;
    };
    static State& Shared() {
        static State state;
        return state;
    }
    static HANDLE FakeSource() { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x5EED)); }

    static HANDLE WINAPI Register(LPCWSTR, LPCWSTR source) {
        State& state = Shared();
        if (state.gate)
            WaitForSingleObject(state.gate.get(), kWaitMs);
        std::lock_guard<std::mutex> lock(state.lock);
        ++state.registered;
        state.source = source != nullptr ? source : L"";
        return state.opens ? FakeSource() : nullptr;
    }
    static BOOL WINAPI Report(HANDLE source, WORD type, WORD, DWORD id, PSID, WORD count, DWORD,
                              LPCWSTR* strings, LPVOID) {
        EXPECT_EQ(source, FakeSource());
        LoggedEvent event;
        event.id = id;
        event.type = type;
        event.thread = GetCurrentThreadId();
        for (WORD i = 0; i < count; ++i)
            event.strings.emplace_back(strings[i]);
        State& state = Shared();
        std::lock_guard<std::mutex> lock(state.lock);
        state.events.push_back(std::move(event));
        return TRUE;
    }
    static BOOL WINAPI Deregister(HANDLE source) {
        EXPECT_EQ(source, FakeSource());
        std::lock_guard<std::mutex> lock(Shared().lock);
        ++Shared().deregistered;
        return TRUE;
    }
};

inline bool Mentions(const LoggedEvent& event, const std::wstring& part) {
    for (const std::wstring& text : event.strings)
        if (text.find(part) != std::wstring::npos)
            return true;
    return false;
}

} // namespace ksidle::test
