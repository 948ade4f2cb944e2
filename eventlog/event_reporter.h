#pragma once

#include "event_table.h"

#include <windows.h>

#include <string>
#include <vector>

// Hands events to the Event Log. RegisterEventSource and ReportEvent may wait for the event log
// service, so a thread of the reporter's own makes those calls: the caller (a host's thread in
// the middle of a creation or a release, say) only queues. Reporting never fails the caller, and
// an Event Log that cannot be opened loses what was queued for it.
namespace ksidle {

// Queues the event with its insertion strings (as many as kEvents says: missing ones are empty,
// extra ones dropped) and returns. Never throws.
void QueueEvent(Event event, std::vector<std::wstring> strings) noexcept;

// True the first time this process asks about event and subject (a value's name, say; empty
// when the event has none), false ever after: for what is reported once per process.
bool FirstInProcess(Event event, const std::wstring& subject = {}) noexcept;

// Waits until everything queued so far has gone to the Event Log (or was lost with it); false
// when timeoutMs ran out first. For programs about to end, and for tests.
bool WaitForQueuedEvents(DWORD timeoutMs);

// How long a program that is about to end waits for its events.
constexpr DWORD kEventsAtExitWaitMs = 5000;

// For tests: FirstInProcess starts over for every event.
void ForgetEventsOfProcess();

} // namespace ksidle
