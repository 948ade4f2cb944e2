#include "recovery_events.h"

#include "event_reporter.h"
#include "event_text.h"
#include "holder_identity.h"
#include "idle_setting_table.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ksidle {
namespace {

const wchar_t* OccasionText(GiveBackOccasion occasion) {
    switch (occasion) {
    case GiveBackOccasion::CaptureStart:
        return L"as a capture started";
    case GiveBackOccasion::CaptureEnd:
        return L"as a capture ended";
    case GiveBackOccasion::Logon:
        return L"at logon by ksidle-recover";
    case GiveBackOccasion::Uninstall:
        return L"at the uninstall of ksidle by ksidle-recover";
    case GiveBackOccasion::OnDemand:
        return L"on demand by ksidle-hold --recover";
    }
    return L"";
}

// "1234, 5678": the gone holders that were processes other than this one. An entry of a hold
// that ended (no process any more) is a normal end's, left for the recovery to finish.
std::wstring GoneProcesses(const RecoveredRecord& record, const HolderId& self) {
    std::vector<std::wstring> ids;
    for (const HolderEntry& holder : record.gone) {
        if (holder.id.processId == 0 || holder.id == self)
            continue;
        const std::wstring id = std::to_wstring(holder.id.processId);
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return Joined(ids, L", ");
}

// "AC idle disable back to 0 from 1": value i of the scheme, the AC values then the DC ones.
std::wstring GivenBackText(const RecoveredValue& value) {
    const auto setting = static_cast<IdleSetting>(value.index % kIdleSettingCount);
    const PowerSource source = value.index < kIdleSettingCount ? PowerSource::Ac : PowerSource::Dc;
    return Widened(ValueLabelOf(setting, source)) + L" back to " + std::to_wstring(value.putBack) +
           L" from " + std::to_wstring(value.now);
}

// The scheme's name as the library gives it now; empty when it gives none (a scheme removed
// meanwhile, a name too long for the buffer, which is not worth a second call).
std::wstring SchemeName(const PowerPolicyApi& api, const GUID& scheme) {
    wchar_t name[256] = {};
    DWORD size = sizeof name - sizeof name[0]; // room for a terminator the library may leave out
    if (api.PowerReadFriendlyName(nullptr, &scheme, nullptr, nullptr,
                                  reinterpret_cast<UCHAR*>(name), &size) != ERROR_SUCCESS)
        return {};
    return name;
}

} // namespace

void ReportGivenBack(const PowerPolicyApi& api, const RecoveryReport& report,
                     GiveBackOccasion occasion) noexcept {
    try {
        const HolderId self = CurrentHolder();
        for (const RecoveredRecord& record : report.records) {
            std::vector<std::wstring> values;
            for (const RecoveredValue& value : record.values)
                if (value.outcome == ValueOutcome::GivenBack && value.now != value.putBack)
                    values.push_back(GivenBackText(value));
            const std::wstring gone = GoneProcesses(record, self);
            if (values.empty() || gone.empty())
                continue;
            QueueEvent(kValuesGivenBack,
                       {gone, SchemeText(record.scheme, SchemeName(api, record.scheme)),
                        OccasionText(occasion), Joined(values), ThisProcessText()});
        }
    } catch (...) {
        // Out of memory: the recovery is done all the same.
    }
}

} // namespace ksidle
