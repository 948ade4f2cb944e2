#include "gone_holder.h"

#include "hold_journal.h"
#include "idle_setting_table.h"
#include "module_path.h"
#include "program_support.h"
#include "unique_resource.h"

#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

// This program, started again to have a process that ends.
std::wstring ProgramPath() {
    std::wstring path;
    if (FAILED(ModuleFilePath(nullptr, path)))
        throw std::runtime_error("cannot read this program's path");
    return path;
}

} // namespace

HolderId EndedProcess() {
    std::wstring commandLine = L"\"" + ProgramPath() + L"\" --help";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &info))
        throw std::runtime_error("cannot start a process to end (error " +
                                 std::to_string(GetLastError()) + ")");
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool timed = GetProcessTimes(process.get(), &created, &exited, &kernel, &user) != FALSE;
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    if (!timed)
        throw std::runtime_error("cannot read the creation time of a process");
    HolderId id;
    id.processId = info.dwProcessId;
    id.creationTime =
        (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return id;
}

void LeaveHeldBy(const BenchLibrary& library, const HolderId& gone) {
    const GUID scheme = BenchLibrary::FirstScheme();
    library.SetValues(scheme, BenchLibrary::HeldValues());
    HoldRecord record;
    record.scheme = scheme;
    record.toPutBack = BenchLibrary::OwnValues();
    HolderEntry holder;
    holder.id = gone;
    holder.program = L"killed.exe";
    holder.written = BenchLibrary::HeldValues();
    record.holders.push_back(holder);
    const auto journal = JournalSession::Begin();
    if (!journal || !journal->Write(record))
        throw std::runtime_error("cannot write the hold journal");
}

void RequireOwnValuesBack(const BenchLibrary& library) {
    if (library.Values(BenchLibrary::FirstScheme()) != BenchLibrary::OwnValues())
        throw std::runtime_error("the gone holder's values did not come back: the figure would "
                                 "not be that of a recovery");
}

} // namespace ksidle::bench
