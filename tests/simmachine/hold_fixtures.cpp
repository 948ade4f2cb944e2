#include "hold_fixtures.h"

#include "machine_dump.h"

#include "hold_journal.h"
#include "holder_identity.h"

namespace ksidle::simmachine {

void HoldProgramJournal::SetUp() {
    HoldOnMachine::SetUp();
    RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
    before = Simpower({L"dump"}).out;
}

void HoldProgramJournal::TearDown() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kHoldsKeyPath);
}

std::vector<std::wstring> HoldProgramJournal::HoldArgs(unsigned seconds) {
    return {L"--module", BinPath(L"ksidle.ax"), L"--seconds", std::to_wstring(seconds)};
}

UniqueHandle HoldProgramJournal::StartHolder() {
    UniqueHandle holder(StartProgram(BinPath(L"ksidle-hold.exe"), HoldArgs(60)));
    EXPECT_NE(holder.get(), nullptr);
    EXPECT_TRUE(DumpComesTo([](const std::string& dump) { return HeldInEffect(dump, kBalanced); }))
        << "the holder never held";
    return holder;
}

void HoldProgramJournal::Kill(const UniqueHandle& holder) {
    TerminateProcess(holder.get(), 1);
    WaitForSingleObject(holder.get(), INFINITE);
}

DWORD HoldProgramJournal::ExitCodeOf(const UniqueHandle& holder) {
    WaitForSingleObject(holder.get(), 60000);
    DWORD code = 0;
    GetExitCodeProcess(holder.get(), &code);
    return code;
}

std::string HoldProgramJournal::ProcessText(const UniqueHandle& holder) {
    return "process " + std::to_string(GetProcessId(holder.get())) + " (ksidle-hold.exe)";
}

void WriteValue(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
                const void* data, DWORD size) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
}

void WriteDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    WriteValue(HKEY_LOCAL_MACHINE, path, name, REG_DWORD, &value, sizeof value);
}

std::wstring JournalKey() {
    return std::wstring(kHoldsKeyPath) + L"\\" + MachineKeyName(ThisMachine());
}

namespace {
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValueName[] = L"ksidle-recover";
} // namespace

RunValue::RunValue() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, m_key.put(), nullptr),
              ERROR_SUCCESS);
    const wchar_t command[] = L"\"C:\\Program Files\\ksidle\\ksidle-recover.exe\"";
    EXPECT_EQ(RegSetValueExW(m_key.get(), kRunValueName, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(command), sizeof command),
              ERROR_SUCCESS);
}

RunValue::~RunValue() {
    RegDeleteValueW(m_key.get(), kRunValueName);
}

} // namespace ksidle::simmachine
