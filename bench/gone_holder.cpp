#include "gone_holder.h"

#include "hold_journal.h"
#include "idle_setting_table.h"
#include "program_support.h"

#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

// What the module writes with the configuration the benchmark gives it (none: the defaults).
SchemeValues Configured() {
    return SchemeValues{ConfiguredDefaults(), ConfiguredDefaults()};
}

} // namespace

HolderId EndedProcess() {
    std::wstring commandLine = L"\"" + tools::ModulePath() + L"\" --help";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info))
        throw std::runtime_error("cannot start a process to end (error " +
                                 std::to_string(GetLastError()) + ")");
    const tools::UniqueHandle process(info.hProcess);
    const tools::UniqueHandle thread(info.hThread);
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool timed = GetProcessTimes(process.Get(), &created, &exited, &kernel, &user) != FALSE;
    TerminateProcess(process.Get(), 1);
    WaitForSingleObject(process.Get(), INFINITE);
    if (!timed)
        throw std::runtime_error("cannot read the creation time of a process");
    HolderId id;
    id.processId = info.dwProcessId;
    id.creationTime =
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return id;
}

void LeaveHeldBy(const SimMachine& machine, const HolderId& gone) {
    const GUID scheme = SimMachine::FirstScheme();
    machine.SetValues(scheme, Configured());
    HoldRecord record;
    record.scheme = scheme;
    record.toPutBack = SimMachine::OwnValues();
    HolderEntry holder;
    holder.id = gone;
    holder.program = L"killed.exe";
    holder.written = Configured();
    record.holders.push_back(holder);
    const auto journal = JournalSession::Begin();
    if (!journal || !journal->Write(record))
        throw std::runtime_error("cannot write the hold journal");
}

void RequireOwnValuesBack(const SimMachine& machine) {
    if (machine.Values(SimMachine::FirstScheme()) != SimMachine::OwnValues())
        throw std::runtime_error("the gone holder's values did not come back: the figure would "
                                 "not be that of a recovery");
}

} // namespace ksidle::bench
