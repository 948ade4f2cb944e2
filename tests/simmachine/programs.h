#pragma once

#include "program_support.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs the build's programs as child processes of a test, in the test's own Wine prefix.
namespace ksidle::simmachine {

struct ProgramResult {
    DWORD exitCode = 0;
    std::string out; // standard output, "\r" removed
    std::string err; // standard error, "\r" removed
};

// <bin folder>\<name>
std::wstring BinPath(const std::wstring& name);

// Runs the program with these arguments and an empty standard input, and waits for it; a
// program that outlives the timeout is ended and reported with exit code WAIT_TIMEOUT.
ProgramResult RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                         DWORD timeoutMs = 60000);

ProgramResult Simpower(const std::vector<std::wstring>& args);

// Starts a program without waiting for it: its process handle, or none when it cannot start.
UniqueHandle StartProgram(const std::wstring& exe, const std::vector<std::wstring>& args);

// A program that runs while the test watches what it prints and types into its standard input,
// so that a test waits for what the program shows rather than for a time: a ksidle-hold without
// --seconds holds until the test presses Enter.
class WatchedProgram {
public:
    WatchedProgram(const std::wstring& exe, const std::vector<std::wstring>& args);
    // Ends a program that still runs, so that a failed test leaves no process behind.
    ~WatchedProgram();
    WatchedProgram(const WatchedProgram&) = delete;
    WatchedProgram& operator=(const WatchedProgram&) = delete;

    bool Started() const { return m_process.get() != nullptr; }
    HANDLE Process() const { return m_process.get(); }
    DWORD Pid() const { return m_pid; }

    // Waits until its standard output holds `text` at least `count` times; false when it ends
    // first, or when a minute passes (a program that hangs).
    bool WaitForOutput(const std::string& text, std::size_t count = 1);
    // Its standard output so far, "\r" removed.
    std::string Output() const;
    // Types into its standard input.
    void Type(const std::string& text);
    // Presses Enter and waits for its end: what it printed and its exit code.
    ProgramResult Finish();

private:
    void Read(HANDLE pipe, std::string& into);

    UniqueHandle m_process;
    DWORD m_pid = 0;
    UniqueHandle m_input; // our end of its standard input
    UniqueHandle m_output;
    UniqueHandle m_errors;
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::string m_out; // under m_lock
    std::string m_err; // under m_lock
    int m_open = 0;    // pipes not yet at their end, under m_lock
    std::thread m_outReader;
    std::thread m_errReader;
};

} // namespace ksidle::simmachine
