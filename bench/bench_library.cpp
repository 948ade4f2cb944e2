#include "bench_library.h"

#include "idle_setting_table.h"
#include "power_policy_binding.h"
#include "proc_address.h"
#include "sim_settings.h"

#include <stdexcept>
#include <string>

namespace ksidle::bench {
namespace {

// Field order: idle time check, demote threshold, promote threshold, idle disable, scaling,
// idle state maximum.
constexpr sim::Values kAcValues = {50000, 40, 40, 0, 0, 8};
constexpr sim::Values kDcValues = {50000, 30, 50, 0, 0, 8};

GUID SchemeGuid(int index) {
    const auto low = static_cast<BYTE>(index & 0xFF);
    const auto high = static_cast<BYTE>((index >> 8) & 0xFF);
    return {0x5EED0000u + static_cast<unsigned long>(index),
            0xBE4C,
            0x4B1D,
            {0x8A, 0x11, 0x00, 0x00, 0x00, 0x00, high, low}};
}

constexpr char kOverrideHint[] = "; under Wine run with WINEDLLOVERRIDES=powrprof=n,b";

// Wine hands out its own PowrProf.dll even for a full path unless told otherwise.
std::unique_ptr<sim::SimClient> LoadSimulation() {
    try {
        return std::make_unique<sim::SimClient>(sim::SimDllPath());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(error.what() + std::string(kOverrideHint));
    }
}

// The module asks for the library by name in the system folder; it must get the loaded one.
void RequireModuleGetsSimulation(HMODULE simulation) {
    const UniqueModule found(LoadPowerPolicyLibrary());
    if (found.get() != simulation)
        throw std::runtime_error(
            "the module would not bind the simulated PowrProf.dll but another library" +
            std::string(kOverrideHint));
}

// Populate replaces every scheme: never those of a simulated machine that other programs of
// the Wine prefix share.
void RequireSchemesInMemory(const sim::SimClient& client) {
    if (client.UsesSharedStore())
        throw std::runtime_error("this Wine prefix is a simulated machine whose schemes the "
                                 "benchmark would replace; run it in a prefix of its own");
}

bool IsAc(std::size_t i) {
    return i < kSchemeValueCount / 2;
}

const GUID& SettingOf(std::size_t i) {
    return sim::kIdleSettingIds[i % sim::kIdleSettingIds.size()];
}

bool IsWrite(int function) {
    return function == SimFn_PowerWriteACValueIndex || function == SimFn_PowerWriteDCValueIndex ||
           function == SimFn_PowerSetActiveScheme;
}

} // namespace

BenchLibrary::BenchLibrary() : m_client(LoadSimulation()) {
    RequireSchemesInMemory(*m_client);
    RequireModuleGetsSimulation(m_client->module());
    const HMODULE module = m_client->module();
    m_getActive = ProcAddress<decltype(m_getActive)>(module, "PowerGetActiveScheme");
    m_enumerate = ProcAddress<decltype(m_enumerate)>(module, "PowerEnumerate");
    m_readAc = ProcAddress<decltype(m_readAc)>(module, "PowerReadACValueIndex");
    m_readDc = ProcAddress<decltype(m_readDc)>(module, "PowerReadDCValueIndex");
    if (m_getActive == nullptr || m_enumerate == nullptr || m_readAc == nullptr ||
        m_readDc == nullptr)
        throw std::runtime_error("the simulated library lacks a power-policy entry point");
}

void BenchLibrary::Populate(int schemes) const {
    m_client->Reset();
    for (int i = 0; i < schemes; ++i)
        m_client->AddScheme(SchemeGuid(i), L"Bench scheme " + std::to_wstring(i + 1), kAcValues,
                            kDcValues);
    m_client->SetActive(SchemeGuid(0));
    m_client->ClearLog();
}

CallCounts BenchLibrary::CountCalls(DWORD from) const {
    CallCounts counts;
    const DWORD count = m_client->LogCount();
    for (DWORD i = from; i < count; ++i) {
        SimCall call{};
        if (!m_client->LogEntry(i, call))
            break;
        ++counts.calls;
        if (IsWrite(call.function))
            ++counts.writes;
    }
    return counts;
}

void BenchLibrary::ReplayUnchangedCycle(int schemes) const {
    UniqueLocalMemory<GUID> active;
    m_getActive(nullptr, active.put());
    for (int i = 0; i <= schemes; ++i) {
        GUID scheme{};
        DWORD size = sizeof scheme;
        if (m_enumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, static_cast<ULONG>(i),
                        reinterpret_cast<UCHAR*>(&scheme), &size) != ERROR_SUCCESS)
            break;
        // The module reads no opt-in setting: the benchmark configures none.
        for (const IdleSettingInfo& setting : kIdleSettings) {
            if (setting.optIn)
                continue;
            DWORD value = 0;
            m_readAc(nullptr, &scheme, &sim::kProcessorSubgroup, &setting.id, &value);
            m_readDc(nullptr, &scheme, &sim::kProcessorSubgroup, &setting.id, &value);
        }
    }
}

GUID BenchLibrary::FirstScheme() {
    return SchemeGuid(0);
}

GUID BenchLibrary::SchemeAt(int index) {
    return SchemeGuid(index);
}

SchemeValues BenchLibrary::OwnValues() {
    SchemeValues values;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(values, i) = (IsAc(i) ? kAcValues : kDcValues)[i % kAcValues.size()];
    return values;
}

SchemeValues BenchLibrary::HeldValues() {
    const SchemeValues configured{ConfiguredDefaults(), ConfiguredDefaults()};
    SchemeValues values = OwnValues();
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if ((kAlwaysHeld & (1u << i)) != 0)
            ValueAt(values, i) = ValueAt(configured, i);
    return values;
}

SchemeValues BenchLibrary::Values(const GUID& scheme) const {
    SchemeValues values;
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        ValueAt(values, i) = m_client->Value(scheme, SettingOf(i), IsAc(i));
    return values;
}

void BenchLibrary::SetValues(const GUID& scheme, const SchemeValues& values) const {
    for (std::size_t i = 0; i < kSchemeValueCount; ++i)
        if (!m_client->SetValue(scheme, SettingOf(i), IsAc(i), ValueAt(values, i)))
            throw std::runtime_error("cannot set a value of a simulated scheme");
}

} // namespace ksidle::bench
