#pragma once

#include "program_support.h"

#include <windows.h>

#include <string>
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

} // namespace ksidle::simmachine
