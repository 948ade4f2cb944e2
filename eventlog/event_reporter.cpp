#include "event_reporter.h"

#include "exclusive_lock.h"
#include "module_thread.h"
#include "seams.h"
#include "unique_resource.h"

#include <algorithm>
#include <utility>

namespace ksidle {
namespace {

void CloseEventSource(HANDLE source) {
    Seams().deregisterEventSource(source);
}

// The event source's handle, from RegisterEventSource; null stands for none.
using EventSource = UniqueResource<HANDLE, &CloseEventSource>;

struct QueuedEvent {
    Event event = kValuesGivenBack;
    std::vector<std::wstring> strings;
};

// What waits for the reporter's thread, and whether that thread runs. Process-wide: a thread runs
// while anything waits, and ends once nothing does.
struct EventQueue {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE drained = CONDITION_VARIABLE_INIT; // woken as the thread ends
    std::vector<QueuedEvent> waiting;
    bool threadRuns = false;
    std::vector<std::pair<Event, std::wstring>> askedBefore; // FirstInProcess
};

EventQueue& Queue() {
    static EventQueue queue;
    return queue;
}

void Deliver(const std::vector<QueuedEvent>& events) {
    const EventSource source(Seams().registerEventSource(nullptr, kEventSourceName));
    if (!source)
        return; // no Event Log to be had: the events are lost, nothing else is
    for (const QueuedEvent& queued : events) {
        const EventInfo& info = kEvents[queued.event];
        std::vector<LPCWSTR> strings;
        for (const std::wstring& text : queued.strings)
            strings.push_back(text.c_str());
        Seams().reportEvent(source.get(), info.type, 0, info.id, nullptr,
                            static_cast<WORD>(strings.size()), 0,
                            strings.empty() ? nullptr : strings.data(), nullptr);
    }
}

DWORD WINAPI ReporterProc(LPVOID) {
    EventQueue& queue = Queue();
    for (;;) {
        std::vector<QueuedEvent> batch;
        {
            ExclusiveLock lock(queue.lock);
            batch.swap(queue.waiting);
            if (batch.empty()) {
                queue.threadRuns = false;
                WakeAllConditionVariable(&queue.drained);
                break;
            }
        }
        try {
            Deliver(batch);
        } catch (...) {
            // Out of memory: this batch is lost, later ones are tried.
        }
    }
    ModuleThread::End(&ReporterProc);
}

// Under the queue's lock. A thread that cannot be had now leaves the events queued for the next
// report's try.
void StartReporter(EventQueue& queue) {
    if (queue.threadRuns)
        return;
    if (ModuleThread::Start(&ReporterProc, nullptr))
        queue.threadRuns = true;
}

} // namespace

void QueueEvent(Event event, std::vector<std::wstring> strings) noexcept {
    try {
        strings.resize(kEvents[event].insertions);
        EventQueue& queue = Queue();
        ExclusiveLock lock(queue.lock);
        queue.waiting.push_back(QueuedEvent{event, std::move(strings)});
        StartReporter(queue);
    } catch (...) {
        // Out of memory: the event is lost, the caller goes on.
    }
}

bool FirstInProcess(Event event, const std::wstring& subject) noexcept {
    try {
        EventQueue& queue = Queue();
        ExclusiveLock lock(queue.lock);
        const std::pair<Event, std::wstring> asked(event, subject);
        if (std::find(queue.askedBefore.begin(), queue.askedBefore.end(), asked) !=
            queue.askedBefore.end())
            return false;
        queue.askedBefore.push_back(asked);
        return true;
    } catch (...) {
        return false; // out of memory: rather one report too few than one each time
    }
}

bool WaitForQueuedEvents(DWORD timeoutMs) {
    EventQueue& queue = Queue();
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    ExclusiveLock lock(queue.lock);
    while (queue.threadRuns || !queue.waiting.empty()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        SleepConditionVariableSRW(&queue.drained, &queue.lock, static_cast<DWORD>(deadline - now),
                                  0);
    }
    return true;
}

void ForgetEventsOfProcess() {
    EventQueue& queue = Queue();
    ExclusiveLock lock(queue.lock);
    queue.askedBefore.clear();
}

} // namespace ksidle
