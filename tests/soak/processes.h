#pragma once

#include "program_support.h"
#include "unique_resource.h"

#include <windows.h>

#include <string>
#include <vector>

// The programs the soak runs: holders that it ends with Enter on their standard input or kills,
// the processes that keep the journal's lock busy, and the recovery it runs at the end. Their
// output goes to a log file each.
namespace ksidle::soak {

class ChildProcess {
public:
    // Starts exe with args; standard output and error go to logPath. False, with error set,
    // when it cannot be started.
    bool Start(const std::wstring& exe, const std::vector<std::wstring>& args,
               const std::wstring& logPath, std::string& error);

    DWORD Id() const { return m_id; }
    ULONGLONG CreationTime() const { return m_creationTime; }

    // An Enter that leaves standard input open, for a program that reads more than one.
    bool SendLine();
    // The Enter that ends a hold; standard input ends with it.
    bool PressEnter();
    // Ends it the way Task Manager's End task does, and waits until it is gone.
    void Kill(UINT exitCode);

    bool Exited() const;
    // STILL_ACTIVE while it runs.
    DWORD ExitCode() const;
    // False when it still runs after timeoutMs.
    bool Wait(DWORD timeoutMs) const;

private:
    UniqueHandle m_process;
    UniqueHandle m_input; // our end of its standard input
    DWORD m_id = 0;
    ULONGLONG m_creationTime = 0;
};

} // namespace ksidle::soak
