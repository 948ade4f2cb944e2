#pragma once

#include "programs.h"
#include "unique_resource.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// A journal_holder child process, driven one command at a time (see journal_holder.cpp).
namespace ksidle::simmachine {

class HolderProcess {
public:
    // Starts <bin>\journal_holder.exe, or <bin>\<program> (a copy of it under another name) with
    // the module `module`; `name` tells it apart in failure messages.
    HolderProcess(const std::wstring& bin, std::string name,
                  const std::wstring& program = L"journal_holder.exe",
                  const std::wstring& module = {});
    // Kills a holder that is still running, so that a failed test leaves no process behind.
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // Each sends its command and fails the test unless the expected answer comes.
    void Hold() { Command("hold", "held"); }
    // A plug-in created stopped, and the graph's Run and Stop.
    void Create() { Command("create", "created"); }
    void Run() { Command("run", "running"); }
    void Stop() { Command("stop", "stopped"); }
    void Release() { Command("release", "released"); }
    void Gate() { Command("gate", "gated"); }
    void Step() { Command("step", "stepped"); }
    void Ungate() { Command("ungate", "ungated"); }
    void Lock() { Command("lock", "locked"); }
    void Unlock() { Command("unlock", "unlocked"); }
    // The n-th call of the entry point will wait until Resume (see journal_holder.cpp).
    void PauseAt(int function, unsigned nth) {
        Command("pause " + std::to_string(function) + " " + std::to_string(nth), "armed");
    }
    void Resume();
    // The module stays loaded after the release, as COM keeps it.
    void KeepModule() { Command("keep", "kept"); }
    // Every call of the entry point fails with `error` from now on.
    void FailAll(int function, DWORD error) {
        Command("fail " + std::to_string(function) + " " + std::to_string(error), "failing");
    }
    // Fails the test unless the process has made exactly `count` power-policy calls so far.
    void ExpectCalls(unsigned count) { Command("calls", "calls " + std::to_string(count)); }
    // The same for the calls that wrote a value or activated a scheme.
    void ExpectChanges(unsigned count) { Command("changes", "changes " + std::to_string(count)); }

    // A command whose answer comes later, and waiting for an answer.
    void Send(const std::string& command);
    void Expect(const std::string& answer);
    // Answers from two threads of the holder (a command's and a pause's), in either order.
    void ExpectBoth(const std::string& one, const std::string& other);

    // Ends the input and waits for the process; fails the test unless it ends with exit code 0.
    void End();
    // TerminateProcess, as a crash or Task Manager ends a capture program, and waits for it. The
    // process's handle stays open, as a program that started it may keep it.
    void Kill(DWORD exitCode = 1);

    DWORD Pid() const { return m_pid; }
    ULONGLONG CreationTime() const;
    const std::string& Name() const { return m_name; }

private:
    void Command(const std::string& command, const std::string& answer) {
        Send(command);
        Expect(answer);
    }
    void ReadLines();

    std::string m_name;
    UniqueHandle m_process;
    UniqueHandle m_input;  // our end of its standard input
    UniqueHandle m_output; // our end of its standard output and error
    DWORD m_pid = 0;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<std::string> m_lines;
    bool m_closed = false;
    std::string m_seen; // everything it printed, for failure messages
};

} // namespace ksidle::simmachine
