#include "pwr_manager_tool.h"

#include "idle_setting_table.h"
#include "scheme_list.h"
#include "seams.h"
#include "unique_resource.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

using ksidle::FieldOf;
using ksidle::IdleSetting;
using ksidle::kIdleSettings;
using ksidle::kSchemeOrder;
using ksidle::LabelOf;
using ksidle::PowerSource;

constexpr std::size_t kTraceBufferSize = 256;
constexpr std::size_t kNameBufferSize = 256; // bytes, for the wide and for the narrow name

constexpr char kUnboundText[] = "m_hPowrProf_DllHandle==NULL";
constexpr char kNoGetActiveText[] = "yPowerGetActiveScheme==NULL";
// Not a braced GUID text, so it never names a record of the snapshot.
constexpr char kNoActiveSchemeText[] = "PowerGetActiveScheme failed";

// Characters before the first zero, never looking past capacity.
template <typename Char> std::size_t BoundedLength(const Char* text, std::size_t capacity) {
    return static_cast<std::size_t>(std::find(text, text + capacity, Char{}) - text);
}

// The scheme the platform calls active, as a key text, or a text that is no key at all.
std::string ActiveSchemeText(const PowerPolicyApi& api) {
    // Whatever the platform handed out is its allocation, freed also when the call failed.
    ksidle::UniqueLocalMemory<GUID> active;
    const DWORD result = api.PowerGetActiveScheme(nullptr, active.put());
    if (result != ERROR_SUCCESS || !active)
        return kNoActiveSchemeText;
    return PwrManagerTool::FormatGuid(*active.get());
}

// What one reading of a scheme's values found.
struct ValuesRead {
    ValueMask failed = 0;    // values held always whose read failed: the fields keep what they had
    ValueMask heldOptIn = 0; // the opt-in values asked for that the scheme answered
};

// The reads, setting by setting, AC before DC: every value that is not opt-in, and the opt-in
// ones in optIn. A failed read leaves the field untouched; an opt-in value that the scheme does
// not answer is no value of that scheme.
ValuesRead ReadValues(const PowerPolicyApi& api, const GUID& scheme, ProcessorIdleSettings& ac,
                      ProcessorIdleSettings& dc, ValueMask optIn) {
    const ValueMask asked = static_cast<ValueMask>(ksidle::kAlwaysHeld | optIn);
    unsigned failed = 0;
    for (const IdleSetting setting : kSchemeOrder) {
        const GUID& id = kIdleSettings[setting].id;
        if (ksidle::Holds(asked, PowerSource::Ac, setting) &&
            api.PowerReadACValueIndex(nullptr, &scheme, &ksidle::kProcessorSettingsSubgroup, &id,
                                      &FieldOf(ac, setting)) != ERROR_SUCCESS)
            failed |= ksidle::ValueBit(PowerSource::Ac, setting);
        if (ksidle::Holds(asked, PowerSource::Dc, setting) &&
            api.PowerReadDCValueIndex(nullptr, &scheme, &ksidle::kProcessorSettingsSubgroup, &id,
                                      &FieldOf(dc, setting)) != ERROR_SUCCESS)
            failed |= ksidle::ValueBit(PowerSource::Dc, setting);
    }
    ValuesRead read;
    read.failed = static_cast<ValueMask>(failed & ksidle::kAlwaysHeld);
    read.heldOptIn = static_cast<ValueMask>(asked & ksidle::kOptInValues & ~failed);
    return read;
}

// The friendly name in the ANSI code page. Bounded on both sides: a name that fills the buffer
// without a terminator is cut at the buffer's end, never read past it.
std::string ReadFriendlyName(const PowerPolicyApi& api, const GUID& scheme) {
    constexpr std::size_t kWideCapacity = kNameBufferSize / sizeof(wchar_t);
    wchar_t wide[kWideCapacity] = {};
    DWORD size = kNameBufferSize;
    api.PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr, reinterpret_cast<UCHAR*>(wide),
                              &size);
    const int wideLength = static_cast<int>(BoundedLength(wide, kWideCapacity));
    if (wideLength == 0)
        return {};
    char narrow[kNameBufferSize] = {};
    // In a multibyte code page a long name can need more than the buffer: cut it a character at
    // a time until it fits, rather than lose it.
    int written = 0;
    for (int length = wideLength; length > 0 && written == 0; --length) {
        written = WideCharToMultiByte(CP_ACP, 0, wide, length, narrow,
                                      static_cast<int>(kNameBufferSize), nullptr, nullptr);
        if (written == 0 && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    if (written <= 0)
        return {};
    return std::string(narrow, BoundedLength(narrow, static_cast<std::size_t>(written)));
}

// Values are printed as signed decimals, in both traces. The value trace may cover every scheme
// on every cycle, so nothing is formatted while nobody watches.
void TraceValue(PwrManagerTool& tool, IdleSetting setting, PowerSource source, DWORD value) {
    if (!ksidle::TraceObserved())
        return;
    char text[kTraceBufferSize] = {};
    std::snprintf(text, kTraceBufferSize, "*****%s %d ******", LabelOf(setting, source),
                  static_cast<int>(value));
    tool.PwrTrace(text);
}

void TraceChange(PwrManagerTool& tool, IdleSetting setting, PowerSource source, DWORD stored,
                 DWORD read) {
    if (!ksidle::TraceObserved())
        return;
    char text[kTraceBufferSize] = {};
    std::snprintf(text, kTraceBufferSize, "*****%s From %d to %d ******", LabelOf(setting, source),
                  static_cast<int>(stored), static_cast<int>(read));
    tool.PwrTrace(text);
}

// Only the values held in the scheme: an opt-in value that is not held is nobody's business.
void TraceValues(PwrManagerTool& tool, const ProcessorIdleSettings& values, PowerSource source,
                 ValueMask held) {
    for (const IdleSetting setting : kSchemeOrder)
        if (ksidle::Holds(held, source, setting))
            TraceValue(tool, setting, source, FieldOf(values, setting));
}

// The values traced last belong to the process, not to a manager: they outlive it and are never
// reset. Host and monitor thread both refresh (never at once, by the callers' order); the lock
// keeps these process-wide values sound without relying on that.
struct LastTracedValues {
    std::mutex lock;
    ProcessorIdleSettings ac;
    ProcessorIdleSettings dc;
};

LastTracedValues& LastTraced() {
    static LastTracedValues last;
    return last;
}

// Makes values the ones traced last; true when they differ from what was traced last.
bool Replace(ProcessorIdleSettings& last, const ProcessorIdleSettings& values) {
    if (last == values)
        return false;
    last = values;
    return true;
}

// Traces a scheme's values for each power source only when they differ from the values traced
// last, so an unchanged system stays quiet.
void ValueTrace(PwrManagerTool& tool, const ProcessorIdleSettings& ac,
                const ProcessorIdleSettings& dc, ValueMask held) {
    bool traceAc = false;
    bool traceDc = false;
    {
        LastTracedValues& last = LastTraced();
        const std::lock_guard<std::mutex> guard(last.lock);
        traceAc = Replace(last.ac, ac);
        traceDc = Replace(last.dc, dc);
    }
    if (traceAc)
        TraceValues(tool, ac, PowerSource::Ac, held);
    if (traceDc)
        TraceValues(tool, dc, PowerSource::Dc, held);
}

void StoreChanged(PwrManagerTool& tool, IdleSetting setting, PowerSource source,
                  ProcessorIdleSettings& stored, const ProcessorIdleSettings& read) {
    DWORD& value = FieldOf(stored, setting);
    const DWORD fresh = FieldOf(read, setting);
    if (value == fresh)
        return;
    TraceChange(tool, setting, source, value, fresh);
    value = fresh;
}

// A scheme met before: its values are read afresh, traced, and every changed one is stored.
void RefreshKnownScheme(PwrManagerTool& tool, const PowerPolicyApi& api, SchemeRecord& stored,
                        ValueMask optIn) {
    ProcessorIdleSettings ac = stored.acSettings;
    ProcessorIdleSettings dc = stored.dcSettings;
    // A value stays unread until a read returns it.
    const ValuesRead read = ReadValues(api, stored.schemeGuid, ac, dc, optIn);
    stored.unreadValues = static_cast<ValueMask>(stored.unreadValues & read.failed);
    stored.heldOptIn = read.heldOptIn;
    ValueTrace(tool, ac, dc, ksidle::HeldValues(stored));
    for (const IdleSetting setting : kSchemeOrder) {
        StoreChanged(tool, setting, PowerSource::Ac, stored.acSettings, ac);
        StoreChanged(tool, setting, PowerSource::Dc, stored.dcSettings, dc);
    }
}

// A scheme met for the first time: its name is read now and never again.
SchemeRecord ReadNewScheme(const PowerPolicyApi& api, const GUID& scheme, ValueMask optIn) {
    SchemeRecord record;
    record.schemeGuid = scheme;
    record.friendlyName = ReadFriendlyName(api, scheme);
    const ValuesRead read = ReadValues(api, scheme, record.acSettings, record.dcSettings, optIn);
    record.unreadValues = read.failed;
    record.heldOptIn = read.heldOptIn;
    return record;
}

} // namespace

SchemeRecord PwrManagerTool::ReadAgain(const SchemeRecord& reference) {
    SchemeRecord now = reference;
    // The values held in it, no others: what the hold holds there stays as it is.
    const ValuesRead read = ReadValues(m_api, now.schemeGuid, now.acSettings, now.dcSettings,
                                       static_cast<ValueMask>(reference.heldOptIn));
    now.unreadValues = static_cast<ValueMask>(now.unreadValues & read.failed);
    return now;
}

bool SnapshotsEqual(const SchemeSnapshot& a, const SchemeSnapshot& b) {
    // std::map compares size first, then the pairs in key order, stopping at the first mismatch.
    return a == b;
}

std::string PwrManagerTool::RefreshSnapshot() {
    if (m_hPowrProf_DllHandle == nullptr)
        return kUnboundText;
    if (m_api.PowerGetActiveScheme == nullptr)
        return kNoGetActiveText;

    const std::string activeText = ActiveSchemeText(m_api);

    ksidle::ForEachScheme(m_api, [&](const GUID& scheme) {
        const std::string key = FormatGuid(scheme);
        const auto known = m_current.find(key);
        if (known != m_current.end())
            RefreshKnownScheme(*this, m_api, known->second, m_optInConfigured);
        else
            m_current.emplace(key, ReadNewScheme(m_api, scheme, m_optInConfigured));
        return true;
    });

    ksidle::Seams().getSystemPowerStatus(&m_powerStatus);
    // Where the library tells the power source, its word counts (on a simulated machine it is
    // the only one that changes).
    if (m_notifiedLineStatus)
        m_powerStatus.ACLineStatus = *m_notifiedLineStatus;
    for (auto& [key, record] : m_current)
        record.isActive = key == activeText;
    return activeText;
}
