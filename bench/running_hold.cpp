#include "running_hold.h"

#include "clocks.h"
#include "configuration.h"
#include "program_support.h"
#include "unique_resource.h"

#include <strmif.h>

#include <stdexcept>
#include <vector>

namespace ksidle::bench {
namespace {

constexpr DWORD kPatienceMs = 30000;
// Longer than a measurement: the hold ends with the release.
constexpr DWORD kLongDelayMs = 600000;

// The mode's two values in the configuration key while it lives.
class HoldWhileRunning {
public:
    HoldWhileRunning() {
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kConfigurationKey, 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, m_key.put(), nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot write the configuration key");
        Set(kHoldWhileRunning, 1);
        Set(kReleaseDelayMs, kLongDelayMs);
    }
    ~HoldWhileRunning() {
        for (const HoldModeSettingInfo& info : kHoldModeSettings)
            RegDeleteValueW(m_key.get(), info.valueName);
    }
    HoldWhileRunning(const HoldWhileRunning&) = delete;
    HoldWhileRunning& operator=(const HoldWhileRunning&) = delete;

private:
    void Set(HoldModeSetting setting, DWORD value) {
        RegSetValueExW(m_key.get(), kHoldModeSettings[setting].valueName, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    UniqueRegKey m_key;
};

ComPtr<IDistributorNotify> NotifyOf(const ComPtr<tools::AggregatingOuter>& plugin) {
    ComPtr<IDistributorNotify> notify;
    if (!plugin || plugin->Inner() == nullptr ||
        FAILED(plugin->Inner()->QueryInterface(IID_IDistributorNotify, notify.put_void())))
        throw std::runtime_error("the plug-in has no IDistributorNotify");
    return notify;
}

} // namespace

RunningFigures MeasureRunningHold(const BenchLibrary& library, const tools::PluginHost& host,
                                  int schemes, int runs, int creations) {
    const HoldWhileRunning mode;
    RunningFigures figures;
    std::vector<double> returns;
    std::vector<double> held;
    const UniqueHandle activated = tools::NewEvent();
    for (int run = 0; run < runs; ++run) {
        library.Populate(schemes);
        ComPtr<tools::AggregatingOuter> plugin = host.CreatePlugin();
        const ComPtr<IDistributorNotify> notify = NotifyOf(plugin);
        library.client().SetCallEvent(SimFn_PowerSetActiveScheme, activated.get());
        const Stopwatch sinceRun;
        notify->Run(0);
        const double returned = sinceRun.ElapsedMs();
        if (WaitForSingleObject(activated.get(), kPatienceMs) != WAIT_OBJECT_0)
            throw std::runtime_error("the hold never came after Run");
        held.push_back(sinceRun.ElapsedMs() - returned);
        returns.push_back(returned * 1000);
        library.client().SetCallEvent(SimFn_PowerSetActiveScheme, nullptr);
        notify->Stop();
        plugin.reset();
    }
    figures.runReturnUs = Median(returns);
    figures.runToHeldMs = Median(held);

    library.Populate(schemes);
    for (int i = 0; i < creations; ++i)
        host.CreatePlugin().reset();
    const CallCounts counts = library.CountCalls();
    figures.creationsWithoutRun = static_cast<DWORD>(creations);
    figures.writesWithoutRun = counts.writes;
    figures.callsWithoutRun = counts.calls;
    return figures;
}

} // namespace ksidle::bench
