// Deep idle as the processors' own performance counters show it, read through PDH.
#include "deep_idle_meter.h"

#include "text.h"
#include "unique_pdh_query.h"

#include <pdhmsg.h>

#include <array>
#include <cstdio>

namespace ksidle::hold {
namespace {

// The processors as a whole, in the object that Windows 7 and later have and in the older one.
constexpr const wchar_t* kObjects[] = {L"\\Processor Information(_Total)", L"\\Processor(_Total)"};
// The idle states deeper than C1: their shares of time, summed.
constexpr const wchar_t* kDeepStates[] = {L"\\% C2 Time", L"\\% C3 Time"};
constexpr std::size_t kDeepStateCount = std::size(kDeepStates);

constexpr double kWholeTime = 100.0;

struct StatusText {
    DWORD status;
    const char* text;
};

// Where pdh.dll has no text of its own (Wine's has none): what the statuses met here mean.
constexpr StatusText kStatusTexts[] = {
    {PDH_CSTATUS_NO_OBJECT, "this machine has no such object"},
    {PDH_CSTATUS_NO_COUNTER, "this machine has no such counter"},
    {PDH_CSTATUS_NO_INSTANCE, "this machine has no such instance"},
    {PDH_CSTATUS_BAD_COUNTERNAME, "the counter path cannot be parsed"},
    {PDH_CSTATUS_INVALID_DATA, "the counter has no valid data"},
    {PDH_INVALID_DATA, "the counter's data is not valid"},
    {PDH_NO_DATA, "the query has no data"},
    {PDH_CANNOT_READ_NAME_STRINGS, "the counters' names cannot be read"},
    {PDH_ACCESS_DENIED, "access is denied"},
    {PDH_MEMORY_ALLOCATION_FAILURE, "out of memory"},
};

std::string PdhOwnText(DWORD status) {
    const HMODULE pdh = GetModuleHandleW(L"pdh.dll");
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       pdh, status, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const UniqueLocalMemory<wchar_t> owned(text);
    if (length == 0 || text == nullptr)
        return {};
    std::wstring wide(text, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' ||
                             wide.back() == L'.'))
        wide.pop_back();
    return Utf8(wide);
}

// "PDH status 0xC0000BB9 (this machine has no such counter)": pdh.dll's own text where it has
// one, else ours.
std::string StatusDescription(PDH_STATUS status) {
    const DWORD code = static_cast<DWORD>(status);
    char number[32];
    std::snprintf(number, sizeof number, "PDH status 0x%08lX", static_cast<unsigned long>(code));
    std::string text = PdhOwnText(code);
    if (text.empty())
        for (const StatusText& known : kStatusTexts)
            if (known.status == code)
                text = known.text;
    return text.empty() ? number : std::string(number) + " (" + text + ")";
}

class CounterMeter : public DeepIdleMeter {
public:
    CounterMeter(UniquePdhQuery query, const std::array<PDH_HCOUNTER, kDeepStateCount>& counters)
        : m_query(std::move(query)), m_counters(counters) {}

    const char* Source() const override { return "the processor performance counters"; }

    // The first of the two samples that each share is computed from.
    bool Start(std::string& error) override {
        const PDH_STATUS status = PdhCollectQueryData(m_query.get());
        if (status == ERROR_SUCCESS)
            return true;
        error =
            "the processor's idle-state counters cannot be sampled: " + StatusDescription(status);
        return false;
    }

    std::optional<double> Finish(std::string& error) override {
        PDH_STATUS status = PdhCollectQueryData(m_query.get());
        if (status != ERROR_SUCCESS) {
            error = "the processor's idle-state counters cannot be sampled: " +
                    StatusDescription(status);
            return std::nullopt;
        }
        double sum = 0;
        for (std::size_t i = 0; i < kDeepStateCount; ++i) {
            PDH_FMT_COUNTERVALUE value{};
            status = PdhGetFormattedCounterValue(m_counters[i], PDH_FMT_DOUBLE, nullptr, &value);
            if (status == ERROR_SUCCESS && value.CStatus != PDH_CSTATUS_VALID_DATA &&
                value.CStatus != PDH_CSTATUS_NEW_DATA)
                status = static_cast<PDH_STATUS>(value.CStatus);
            if (status != ERROR_SUCCESS) {
                error = "the processor's idle-state counter " + Utf8(kDeepStates[i] + 1) +
                        " gives no figure: " + StatusDescription(status);
                return std::nullopt;
            }
            sum += value.doubleValue;
        }
        // Each share is capped at the whole time; their sum can still pass it by rounding.
        return sum < 0 ? 0 : sum > kWholeTime ? kWholeTime : sum;
    }

private:
    UniquePdhQuery m_query;
    std::array<PDH_HCOUNTER, kDeepStateCount> m_counters;
};

// A query with the deep states' counters of one object; on failure, why, naming the counter.
std::unique_ptr<DeepIdleMeter> OpenForObject(const wchar_t* object, std::string& error) {
    UniquePdhQuery query;
    PDH_STATUS status = PdhOpenQueryW(nullptr, 0, query.put());
    if (status != ERROR_SUCCESS) {
        error = "no query of the performance counters can be opened: " + StatusDescription(status);
        return nullptr;
    }
    std::array<PDH_HCOUNTER, kDeepStateCount> counters{};
    for (std::size_t i = 0; i < kDeepStateCount; ++i) {
        const std::wstring path = std::wstring(object) + kDeepStates[i];
        // English names, whatever the display language.
        status = PdhAddEnglishCounterW(query.get(), path.c_str(), 0, &counters[i]);
        if (status != ERROR_SUCCESS) {
            error = Utf8(path) + ": " + StatusDescription(status);
            return nullptr;
        }
    }
    return std::make_unique<CounterMeter>(std::move(query), counters);
}

} // namespace

std::unique_ptr<DeepIdleMeter> OpenCounterMeter(std::string& error) {
    std::string first;
    if (std::unique_ptr<DeepIdleMeter> meter = OpenForObject(kObjects[0], first))
        return meter;
    std::string second;
    if (std::unique_ptr<DeepIdleMeter> meter = OpenForObject(kObjects[1], second))
        return meter;
    error = "the processor's idle-state counters cannot be read: " + first + "; " + second;
    return nullptr;
}

} // namespace ksidle::hold
