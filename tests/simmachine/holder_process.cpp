#include "holder_process.h"
#include "process_start.h"
#include "text.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ksidle::simmachine {
namespace {

// A command waits at most for a few cycles (two seconds each at most); the release also for a
// recovery.
constexpr auto kAnswerWait = std::chrono::seconds(30);
constexpr DWORD kExitWaitMs = 30000;

} // namespace

HolderProcess::HolderProcess(const std::wstring& bin, std::string name, const std::wstring& program,
                             const std::wstring& module)
    : m_name(std::move(name)) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
        !CreatePipe(&outRead, &outWrite, &inherit, 0)) {
        ADD_FAILURE() << m_name << ": no pipes, error " << GetLastError();
        return;
    }
    UniqueHandle childIn(inRead), childOut(outWrite);
    m_input.reset(inWrite);
    m_output.reset(outRead);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    const std::wstring exe = bin + L"\\" + program;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn.get();
    startup.hStdOutput = childOut.get();
    startup.hStdError = childOut.get();
    PROCESS_INFORMATION process{};
    std::wstring line = L"\"" + exe + L"\"";
    if (!module.empty())
        line += L" \"" + module + L"\"";
    if (!StartChildProcess(exe.c_str(), line.data(), startup, process)) {
        ADD_FAILURE() << m_name << ": cannot start " << Utf8(exe) << ", error " << GetLastError();
        return;
    }
    CloseHandle(process.hThread);
    m_process.reset(process.hProcess);
    m_pid = process.dwProcessId;
    m_reader = std::thread([this] { ReadLines(); });
}

HolderProcess::~HolderProcess() {
    if (m_process.get() != nullptr && WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.get(), 1);
        WaitForSingleObject(m_process.get(), kExitWaitMs);
    }
    m_input.reset();
    if (m_reader.joinable())
        m_reader.join();
}

void HolderProcess::ReadLines() {
    std::string pending;
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(m_output.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (DWORD i = 0; i < read; ++i) {
            const char c = buffer[i];
            if (c == '\r')
                continue;
            m_seen += c;
            if (c != '\n') {
                pending += c;
                continue;
            }
            m_lines.push_back(pending);
            pending.clear();
        }
        m_arrived.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    m_arrived.notify_all();
}

void HolderProcess::Send(const std::string& command) {
    ASSERT_NE(m_process.get(), nullptr) << m_name << " never started";
    const std::string line = command + "\n";
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(m_input.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
        << m_name << ": cannot send " << command;
}

void HolderProcess::Expect(const std::string& answer) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool answered =
        m_arrived.wait_for(lock, kAnswerWait, [&] { return !m_lines.empty() || m_closed; });
    ASSERT_TRUE(answered && !m_lines.empty()) << m_name << ": no " << answer << "; it printed:\n"
                                              << m_seen;
    const std::string got = m_lines.front();
    m_lines.pop_front();
    ASSERT_EQ(got, answer) << m_name << " printed:\n" << m_seen;
}

void HolderProcess::ExpectBoth(const std::string& one, const std::string& other) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool answered =
        m_arrived.wait_for(lock, kAnswerWait, [&] { return m_lines.size() >= 2 || m_closed; });
    ASSERT_TRUE(answered && m_lines.size() >= 2)
        << m_name << ": no " << one << " and " << other << "; it printed:\n"
        << m_seen;
    const std::string first = m_lines.front();
    m_lines.pop_front();
    const std::string second = m_lines.front();
    m_lines.pop_front();
    ASSERT_TRUE((first == one && second == other) || (first == other && second == one))
        << m_name << " printed:\n"
        << m_seen;
}

void HolderProcess::Resume() {
    const std::wstring name =
        L"Local\\ksidle.journal_holder." + std::to_wstring(m_pid) + L".resume";
    UniqueHandle resume(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    ASSERT_NE(resume.get(), nullptr) << m_name << ": no resume event, error " << GetLastError();
    SetEvent(resume.get());
}

void HolderProcess::End() {
    m_input.reset();
    ASSERT_EQ(WaitForSingleObject(m_process.get(), kExitWaitMs), WAIT_OBJECT_0)
        << m_name << " did not end";
    DWORD code = 0;
    GetExitCodeProcess(m_process.get(), &code);
    if (m_reader.joinable())
        m_reader.join();
    EXPECT_EQ(code, 0u) << m_name << " printed:\n" << m_seen;
}

void HolderProcess::Kill(DWORD exitCode) {
    ASSERT_TRUE(TerminateProcess(m_process.get(), exitCode)) << m_name << ": " << GetLastError();
    ASSERT_EQ(WaitForSingleObject(m_process.get(), kExitWaitMs), WAIT_OBJECT_0);
}

ULONGLONG HolderProcess::CreationTime() const {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(m_process.get(), &created, &exited, &kernel, &user);
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace ksidle::simmachine
