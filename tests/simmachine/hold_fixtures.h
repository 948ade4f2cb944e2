#pragma once

#include "hold_program.h"

#include "unique_resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The machine as the cases of ksidle-hold find it: the standard schemes, and for those about the
// hold journal, no journal at all.
namespace ksidle::simmachine {

// Cases that get past the power-policy checks need the standard schemes, whatever an earlier
// test left in the shared store.
class HoldOnMachine : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Simpower({L"reset"}).exitCode, 0u); }
};

// The hold journal's commands and the verdicts that depend on it, with holders as real
// processes that share this machine's journal. Every case starts with no journal at all.
class HoldProgramJournal : public HoldOnMachine {
protected:
    void SetUp() override;
    void TearDown() override;

    static std::vector<std::wstring> HoldArgs(unsigned seconds);

    // A holder started in the background for a minute, once the module's whole hold of
    // Balanced is in place.
    static UniqueHandle StartHolder();
    static void Kill(const UniqueHandle& holder);
    static DWORD ExitCodeOf(const UniqueHandle& holder);
    // "process 1234 (ksidle-hold.exe)"
    static std::string ProcessText(const UniqueHandle& holder);

    std::string before; // every scheme's values before the first hold
};

// Writes one value into root\path, creating the key.
void WriteValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                const void* data, DWORD size);
// A REG_DWORD below HKEY_LOCAL_MACHINE.
void WriteDword(const std::wstring& path, const wchar_t* name, DWORD value);

// This machine's journal key, below HKEY_CURRENT_USER.
std::wstring JournalKey();

// The value by which the package starts the logon program, as an installed machine has it, while
// it lives (the machine's own Run key has none).
class RunValue {
public:
    RunValue();
    ~RunValue();
    RunValue(const RunValue&) = delete;
    RunValue& operator=(const RunValue&) = delete;

private:
    UniqueRegKey m_key;
};

} // namespace ksidle::simmachine
