#include "test_support.h"

#include "seams.h"

#include <atomic>

namespace ksidle::test {

std::wstring BinDir() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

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

RegistryOverride::RegistryOverride(HKEY predefined) : m_predefined(predefined) {
    static std::atomic<unsigned> counter{0};
    m_path = L"Software\\ksidle-tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter++);
    RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &m_root, nullptr);
    RegOverridePredefKey(m_predefined, m_root);
}

RegistryOverride::~RegistryOverride() {
    RegOverridePredefKey(m_predefined, nullptr);
    if (m_root != nullptr)
        RegCloseKey(m_root);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
}

} // namespace ksidle::test
