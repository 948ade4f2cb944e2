#include "test_support.h"

#include "program_support.h"
#include "seams.h"
#include "unique_resource.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace ksidle::test {

namespace {
TraceRecorder* g_recorder = nullptr;
}

TraceRecorder::TraceRecorder() {
    g_recorder = this;
    Seams().traceObserver = &TraceRecorder::Observe;
}

TraceRecorder::~TraceRecorder() {
    Seams().traceObserver = nullptr;
    g_recorder = nullptr;
}

void TraceRecorder::Observe(const char* text) {
    if (TraceRecorder* r = g_recorder) {
        std::lock_guard<std::mutex> lock(r->m_lock);
        r->m_texts.emplace_back(text);
    }
}

std::vector<std::string> TraceRecorder::Texts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_texts;
}

void TraceRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_texts.clear();
}

namespace {

std::wstring NextOverridePath() {
    static std::atomic<unsigned> counter{0};
    return L"Software\\ksidle-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++);
}

} // namespace

// A failed override also fails the test and ends it: going on would read and write the real key
// of the prefix instead of the test's own.
RegistryOverride::RegistryOverride(HKEY predefined) try
    : m_override(predefined, NextOverridePath()) {
} catch (const std::runtime_error& error) {
    ADD_FAILURE() << error.what();
}

RegistryOverride::~RegistryOverride() {
    EXPECT_EQ(m_override.Restore(), ERROR_SUCCESS)
        << "RegOverridePredefKey could not restore the key";
}

namespace {

// Whether a module of the base name other than keep is loaded now.
bool OtherModuleNamed(const wchar_t* baseName, HMODULE keep) {
    const HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (raw == INVALID_HANDLE_VALUE)
        return true; // not known: as if still there
    const UniqueHandle snapshot(raw);
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot.get(), &entry); more;
         more = Module32NextW(snapshot.get(), &entry)) {
        if (entry.hModule != keep && lstrcmpiW(entry.szModule, baseName) == 0)
            return true;
    }
    return false;
}

} // namespace

bool AwaitOnlyModuleNamed(const wchar_t* baseName, HMODULE keep, DWORD patienceMs) {
    const ULONGLONG due = GetTickCount64() + patienceMs;
    while (OtherModuleNamed(baseName, keep)) {
        if (GetTickCount64() >= due)
            return false;
        Sleep(10);
    }
    return true;
}

bool DenyToThisUser(HKEY key, REGSAM rights) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
        return false;
    const UniqueHandle token(rawToken);
    alignas(TOKEN_USER) BYTE user[256] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size))
        return false;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return false;
    alignas(ACL) BYTE aclBytes[512] = {};
    const auto acl = reinterpret_cast<PACL>(aclBytes);
    const bool built = InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) &&
                       AddAccessDeniedAce(acl, ACL_REVISION, rights,
                                          reinterpret_cast<TOKEN_USER*>(user)->User.Sid) &&
                       AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, everyone);
    FreeSid(everyone);
    SECURITY_DESCRIPTOR sd{};
    return built && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
           RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
}

} // namespace ksidle::test
