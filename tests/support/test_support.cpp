#include "test_support.h"

#include "program_support.h"
#include "seams.h"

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

} // namespace ksidle::test
