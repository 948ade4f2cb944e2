#include "test_support.h"

#include "program_support.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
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

using tools::Utf8;

// Reports the failed call with its error and stops the test: going on would read and write the
// real key of the prefix instead of the test's own.
[[noreturn]] void FailOverride(const char* call, LONG error, const std::wstring& path) {
    std::ostringstream text;
    text << call << " failed with error " << error << " for HKEY_CURRENT_USER\\" << Utf8(path)
         << "; the predefined key is not overridden";
    ADD_FAILURE() << text.str();
    throw std::runtime_error(text.str());
}

} // namespace

RegistryOverride::RegistryOverride(HKEY predefined) : m_predefined(predefined) {
    static std::atomic<unsigned> counter{0};
    m_path = L"Software\\ksidle-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++);
    const LONG created = RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &m_root, nullptr);
    if (created != ERROR_SUCCESS)
        FailOverride("RegCreateKeyExW", created, m_path);
    const LONG overridden = RegOverridePredefKey(m_predefined, m_root);
    if (overridden != ERROR_SUCCESS) {
        // The destructor does not run for a constructor that throws.
        RegCloseKey(m_root);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        FailOverride("RegOverridePredefKey", overridden, m_path);
    }
}

RegistryOverride::~RegistryOverride() {
    const LONG restored = RegOverridePredefKey(m_predefined, nullptr);
    EXPECT_EQ(restored, ERROR_SUCCESS) << "RegOverridePredefKey could not restore the key";
    RegCloseKey(m_root);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
}

} // namespace ksidle::test
