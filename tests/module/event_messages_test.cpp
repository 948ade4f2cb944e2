// The message table in the built ksidle.ax, as the Event Log reads it: a message for every event
// the module and its tools report, taking exactly the insertion strings they pass.
#include "event_table.h"
#include "module_path.h"
#include "text.h"
#include "unique_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace ksidle {
namespace {

// The numbers of the insertions (%1, %2, ...) in a message read with its inserts left alone;
// "%%" and "%n" and the like are none.
std::set<int> InsertionsOf(const std::wstring& text) {
    std::set<int> found;
    for (std::size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at)) {
        std::size_t end = at + 1;
        int number = 0;
        while (end < text.size() && text[end] >= L'0' && text[end] <= L'9')
            number = number * 10 + (text[end++] - L'0');
        if (end > at + 1)
            found.insert(number);
        at = end == at + 1 ? at + 2 : end;
    }
    return found;
}

class EventMessages : public testing::Test {
protected:
    void SetUp() override {
        m_module.reset(LoadLibraryExW((ProgramFolder() + L"\\ksidle.ax").c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(m_module) << GetLastError();
    }

    // The message as FormatMessage gives it from the module; empty when there is none.
    std::wstring Message(DWORD id, DWORD flags, const std::vector<std::wstring>& inserts) const {
        std::vector<DWORD_PTR> arguments;
        for (const std::wstring& insert : inserts)
            arguments.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));
        wchar_t* buffer = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | flags, m_module.get(),
            id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&buffer), 0,
            inserts.empty() ? nullptr : reinterpret_cast<va_list*>(arguments.data()));
        const UniqueLocalMemory<wchar_t> owned(buffer);
        return length == 0 || buffer == nullptr ? std::wstring() : std::wstring(buffer, length);
    }

    UniqueModule m_module;
};

TEST_F(EventMessages, EveryEventHasAMessageTakingItsInsertionStrings) {
    for (const EventInfo& event : kEvents) {
        SCOPED_TRACE(event.name);
        const std::wstring raw = Message(event.id, FORMAT_MESSAGE_IGNORE_INSERTS, {});
        ASSERT_FALSE(raw.empty()) << "no message " << event.id << ": " << GetLastError();
        std::set<int> expected;
        for (int i = 1; i <= event.insertions; ++i)
            expected.insert(i);
        EXPECT_EQ(InsertionsOf(raw), expected) << std::string(raw.begin(), raw.end());

        // Filled in, each string shows where its insertion was, and nothing is left to fill.
        std::vector<std::wstring> inserts;
        for (int i = 1; i <= event.insertions; ++i)
            inserts.push_back(L"<insert " + std::to_wstring(i) + L">");
        const std::wstring filled = Message(event.id, FORMAT_MESSAGE_ARGUMENT_ARRAY, inserts);
        for (const std::wstring& insert : inserts)
            EXPECT_NE(filled.find(insert), std::wstring::npos)
                << std::string(filled.begin(), filled.end());
        EXPECT_EQ(filled.find(L'%'), std::wstring::npos)
            << std::string(filled.begin(), filled.end());
    }
}

// Filled in as the module and its tools fill them, the messages read as sentences: no
// parenthesis inside another (an error's text comes in one), and the key of event 1004 named by
// its path alone, whichever of the two keys it is.
TEST_F(EventMessages, FilledInAsReportedNoMessageNestsParentheses) {
    const std::wstring process = L"C:\\Program Files\\Host\\host.exe (process 1234)";
    const std::wstring denied = SystemErrorText(ERROR_ACCESS_DENIED);
    const std::wstring policyKey =
        L"HKEY_LOCAL_MACHINE\\Software\\Policies\\Ambrel\\IDLE_Monitor (64-bit view)";
    const struct Case {
        Event event;
        std::vector<std::wstring> inserts;
    } cases[] = {
        {kValuesGivenBack,
         {L"1234", L"Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}",
          L"at the uninstall of ksidle by ksidle-recover", L"AC idle disable back to 0 from 1",
          process}},
        {kHoldWritesRefused,
         {L"Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}", L"AC idle disable: " + denied,
          process}},
        {kConfigurationValuesNotUsed,
         {policyKey, L"m_acIdleDisable: cannot be read, " + denied + L"; 1 holds", process}},
        {kConfigurationValuesOutOfRange,
         {policyKey, L"m_dcPromoteThreshold = 150 (range 0 to 100): written as configured",
          process}},
        {kConfigurationKeyUnreadable, {policyKey, denied, process}},
        {kJournalUnusable,
         {L"HKEY_CURRENT_USER\\Software\\Ambrel\\IDLE_Monitor\\Holds\\{0123}",
          L"its record of the hold cannot be written, " + denied, process}},
        {kPolicyOverridesHeldValues, {L"AC idle disable, DC idle disable", process}},
        {kValueChangedBack,
         {L"AC idle disable", L"Balanced {381B4222-F694-41F0-9685-FF5BB260DF2E}", L"0",
          L"3 times within 6 seconds", process}},
    };
    ASSERT_EQ(std::size(cases), kEvents.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(kEvents[c.event].name);
        const std::wstring filled =
            Message(kEvents[c.event].id, FORMAT_MESSAGE_ARGUMENT_ARRAY, c.inserts);
        ASSERT_FALSE(filled.empty());
        int depth = 0;
        int deepest = 0;
        for (const wchar_t ch : filled) {
            depth += ch == L'(' ? 1 : ch == L')' ? -1 : 0;
            deepest = std::max(deepest, depth);
            if (depth < 0)
                break;
        }
        EXPECT_EQ(depth, 0) << Utf8(filled);
        EXPECT_LE(deepest, 1) << Utf8(filled);
        if (c.event == kConfigurationKeyUnreadable) {
            EXPECT_EQ(filled.find(L"configuration key"), std::wstring::npos) << Utf8(filled);
        }
    }
}

// No two events share an id, and the table holds no message beyond them.
TEST_F(EventMessages, TheIdsAreDistinctAndTheTableHasNoOthers) {
    std::set<DWORD> ids;
    for (const EventInfo& event : kEvents)
        EXPECT_TRUE(ids.insert(event.id).second) << event.id;
    const DWORD first = *ids.begin();
    for (DWORD id = first - 10; id < first + 100; ++id) {
        if (ids.count(id) == 0) {
            EXPECT_TRUE(Message(id, FORMAT_MESSAGE_IGNORE_INSERTS, {}).empty()) << id;
        }
    }
}

} // namespace
} // namespace ksidle
