#include "oracle.h"

#include "sim_client.h"

#include <algorithm>

namespace ksidle::model {
namespace {

constexpr const char* kFieldNames[] = {"timecheck", "demote",  "promote",
                                       "disable",   "scaling", "statemax"};

// Writing the configured values: the AC values, then the DC values, in this order.
constexpr int kApplyOrder[] = {kTimeCheck, kDemote, kScaling, kPromote, kDisable};
// Reading a scheme and writing a record back: setting by setting, AC before DC.
constexpr int kSchemeOrder[] = {kTimeCheck, kDemote, kScaling, kDisable, kPromote};

static_assert(std::size(kFieldNames) == kFieldCount && std::size(kApplyOrder) == kHeldFieldCount &&
                  std::size(kSchemeOrder) == kHeldFieldCount,
              "a field is missing from a list of the oracle");

constexpr std::array<const char*, kEntryCount> kEntryNames = {
    "PowerSetActiveScheme",   "PowerGetActiveScheme",   "PowerEnumerate",   "PowerReadACValueIndex",
    "PowerReadDCValueIndex",  "PowerReadACValue",       "PowerReadDCValue", "PowerReadFriendlyName",
    "PowerWriteACValueIndex", "PowerWriteDCValueIndex",
};

// Whether values are the configured ones in every field the hold holds; the others are no
// business of the hold, whatever the configuration says of them.
bool HoldsConfigured(const Values& values, const Values& configured) {
    return std::equal(values.begin(), values.begin() + kHeldFieldCount, configured.begin());
}

} // namespace

const char* FieldName(int field) {
    return field >= 0 && field < kFieldCount ? kFieldNames[field] : "?";
}

std::string GuidKey(const GUID& guid) {
    return sim::GuidText(guid);
}

std::string ValuesText(const Values& v) {
    std::string text = "{";
    for (std::size_t i = 0; i < v.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string(v[i]);
    return text + "}";
}

std::string CallText(int entry, const GUID* scheme, int setting, const DWORD* written,
                     const DWORD* index, bool succeeded) {
    std::string text = entry >= 0 && entry < kEntryCount ? kEntryNames[entry] : "?";
    if (scheme != nullptr)
        text += " " + GuidKey(*scheme);
    if (setting >= 0)
        text += std::string(" ") + FieldName(setting);
    if (written != nullptr)
        text += " = " + std::to_string(*written);
    if (index != nullptr)
        text += " #" + std::to_string(*index);
    return text + (succeeded ? " ok" : " failed");
}

// ---- Machine --------------------------------------------------------------------------------

void Machine::Clear() {
    m_schemes.clear();
    m_active.reset();
    ClearFailures();
    m_calls.clear();
}

void Machine::Add(const Scheme& scheme) {
    m_schemes.push_back(scheme);
}

void Machine::Remove(const GUID& guid) {
    m_schemes.erase(std::remove_if(m_schemes.begin(), m_schemes.end(),
                                   [&](const Scheme& s) { return IsEqualGUID(s.guid, guid); }),
                    m_schemes.end());
    if (m_active && IsEqualGUID(*m_active, guid))
        m_active.reset();
}

void Machine::Activate(const GUID& guid) {
    if (Find(guid) != nullptr)
        m_active = guid;
}

void Machine::Rename(const GUID& guid, const std::string& name) {
    if (Scheme* s = FindMutable(guid))
        s->name = name;
}

void Machine::Set(const GUID& guid, bool ac, int field, DWORD value) {
    if (Scheme* s = FindMutable(guid))
        (ac ? s->ac : s->dc)[field] = value;
}

// nth 0: every call from now on; nth n: only the n-th call from now. One rule per entry point.
void Machine::Fail(int entry, DWORD nth) {
    m_rules[entry] = Rule{true, nth, 0};
}

void Machine::ClearFailures() {
    m_rules.fill(Rule{});
}

const Machine::Scheme* Machine::Find(const GUID& guid) const {
    for (const Scheme& s : m_schemes)
        if (IsEqualGUID(s.guid, guid))
            return &s;
    return nullptr;
}

Machine::Scheme* Machine::FindMutable(const GUID& guid) {
    return const_cast<Scheme*>(static_cast<const Machine*>(this)->Find(guid));
}

bool Machine::Due(int entry) {
    Rule& rule = m_rules[entry];
    if (!rule.armed)
        return false;
    if (rule.nth == 0)
        return true;
    if (++rule.calls != rule.nth)
        return false;
    rule.armed = false;
    return true;
}

void Machine::Log(int entry, const GUID* scheme, int setting, const DWORD* written,
                  const DWORD* index, bool succeeded) {
    m_calls.push_back(CallText(entry, scheme, setting, written, index, succeeded));
}

bool Machine::GetActive(GUID& active) {
    const bool ok = !Due(kGetActiveScheme) && m_active.has_value();
    if (ok)
        active = *m_active;
    Log(kGetActiveScheme, ok ? &active : nullptr, -1, nullptr, nullptr, ok);
    return ok;
}

bool Machine::Enumerate(DWORD index, GUID& scheme) {
    const bool ok = !Due(kEnumerate) && index < m_schemes.size();
    if (ok)
        scheme = m_schemes[index].guid;
    Log(kEnumerate, nullptr, -1, nullptr, &index, ok);
    return ok;
}

bool Machine::Read(const GUID& guid, bool ac, int field, DWORD& value) {
    const int entry = ac ? kReadAcIndex : kReadDcIndex;
    const Scheme* s = Due(entry) ? nullptr : Find(guid);
    if (s != nullptr)
        value = (ac ? s->ac : s->dc)[field];
    Log(entry, &guid, field, nullptr, nullptr, s != nullptr);
    return s != nullptr;
}

bool Machine::ReadName(const GUID& guid, std::string& name) {
    const Scheme* s = Due(kReadFriendlyName) ? nullptr : Find(guid);
    if (s != nullptr)
        name = s->name;
    Log(kReadFriendlyName, &guid, -1, nullptr, nullptr, s != nullptr);
    return s != nullptr;
}

bool Machine::Write(const GUID& guid, bool ac, int field, DWORD value) {
    const int entry = ac ? kWriteAcIndex : kWriteDcIndex;
    Scheme* s = Due(entry) ? nullptr : FindMutable(guid);
    if (s != nullptr)
        (ac ? s->ac : s->dc)[field] = value;
    Log(entry, &guid, field, &value, nullptr, s != nullptr);
    return s != nullptr;
}

bool Machine::SetActive(const GUID& guid) {
    const bool ok = !Due(kSetActiveScheme) && Find(guid) != nullptr;
    if (ok)
        m_active = guid;
    Log(kSetActiveScheme, &guid, -1, nullptr, nullptr, ok);
    return ok;
}

std::vector<std::string> Machine::TakeCalls() {
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
}

// ---- Records --------------------------------------------------------------------------------

bool operator==(const Record& a, const Record& b) {
    return IsEqualGUID(a.guid, b.guid) && a.name == b.name && a.ac == b.ac && a.dc == b.dc &&
           a.active == b.active;
}

bool operator!=(const Record& a, const Record& b) {
    return !(a == b);
}

std::string RecordText(const Record& r) {
    return GuidKey(r.guid) + " \"" + r.name + "\" ac " + ValuesText(r.ac) + " dc " +
           ValuesText(r.dc) + (r.active ? " active" : "");
}

// The held fields alone: a record knows nothing of the others.
std::string JournalRecordText(const JournalRecord& r) {
    const auto unread = [](const Flags& flags) {
        std::string text;
        for (int f = 0; f < kHeldFieldCount; ++f)
            if (flags[f])
                text += std::string(text.empty() ? "" : ",") + kFieldNames[f];
        return text.empty() ? std::string("-") : text;
    };
    const auto held = [](const Values& values) {
        Values shown{};
        std::copy(values.begin(), values.begin() + kHeldFieldCount, shown.begin());
        return ValuesText(shown);
    };
    std::string text = GuidKey(r.guid) + " ac " + held(r.ac) + " dc " + held(r.dc) + " unread ac " +
                       unread(r.acUnread) + " dc " + unread(r.dcUnread) + " holders";
    for (const JournalRecord::Holder& h : r.holders)
        text += std::string(h.gone ? " gone" : " this") + " ac " + held(h.ac) + " dc " + held(h.dc);
    return text;
}

// ---- Manager --------------------------------------------------------------------------------

Manager::Manager(Machine& machine, Journal& journal) : m_machine(machine), m_journal(journal) {
    m_lineStatus = m_machine.LineStatus();
    Refresh();
    m_previous = m_current;
}

std::optional<std::string> Manager::Refresh() {
    std::optional<std::string> activeKey;
    GUID active{};
    if (m_machine.GetActive(active))
        activeKey = GuidKey(active);
    GUID guid{};
    for (DWORD index = 0; m_machine.Enumerate(index, guid); ++index) {
        const std::string key = GuidKey(guid);
        const auto known = m_current.find(key);
        if (known != m_current.end()) {
            // A failed read leaves the stored value.
            ReadValues(guid, known->second);
        } else {
            // The name only when the record is made; a failed read leaves it empty, and failed
            // value reads leave the record's defaults.
            Record record;
            record.guid = guid;
            record.acUnread.fill(true);
            record.dcUnread.fill(true);
            m_machine.ReadName(guid, record.name);
            ReadValues(guid, record);
            m_current.emplace(key, record);
        }
    }
    m_lineStatus = m_machine.LineStatus();
    for (auto& [key, record] : m_current)
        record.active = activeKey.has_value() && key == *activeKey;
    return activeKey;
}

void Manager::ReadValues(const GUID& guid, Record& record) {
    for (const int field : kSchemeOrder) {
        if (m_machine.Read(guid, true, field, record.ac[field]))
            record.acUnread[field] = false;
        if (m_machine.Read(guid, false, field, record.dc[field]))
            record.dcUnread[field] = false;
    }
}

void Manager::Apply(Record& record, bool makeActive) {
    if (IsEqualGUID(record.guid, GUID_NULL))
        return;
    for (const int field : kApplyOrder)
        m_machine.Write(record.guid, true, field, m_configuredAc[field]);
    for (const int field : kApplyOrder)
        m_machine.Write(record.guid, false, field, m_configuredDc[field]);
    // The fields the hold does not hold keep what the record has.
    for (int field = 0; field < kHeldFieldCount; ++field) {
        record.ac[field] = m_configuredAc[field];
        record.dc[field] = m_configuredDc[field];
    }
    if (makeActive)
        m_machine.SetActive(record.guid);
}

bool Manager::Restore(const Record& record, bool makeActive) {
    if (IsEqualGUID(record.guid, GUID_NULL))
        return true;
    bool written = true;
    const auto writeBack = [&](bool ac, int field) {
        const bool unread = (ac ? record.acUnread : record.dcUnread)[field];
        // A field the holder never learned keeps what the hold wrote over it.
        if (unread)
            return;
        const DWORD value = (ac ? record.ac : record.dc)[field];
        if (m_machine.Write(record.guid, ac, field, value))
            Settle(record.guid, ac, field, value);
        else
            written = false;
    };
    for (const int field : kSchemeOrder) {
        writeBack(true, field);
        writeBack(false, field);
    }
    if (makeActive)
        m_machine.SetActive(record.guid);
    return written;
}

void Manager::Settle(const GUID& guid, bool ac, int field, DWORD value) {
    Owed& owed = m_owed[GuidKey(guid)];
    (ac ? owed.ac : owed.dc)[field] = value;
    (ac ? owed.acSettled : owed.dcSettled)[field] = true;
}

void Manager::UserEdit(const GUID& guid, bool ac, int field, DWORD value) {
    if (!m_stopped && IsEqualGUID(guid, m_applied.guid))
        return; // the rules decide what of it is put back
    const auto record = m_journal.find(GuidKey(guid));
    // A recovery takes a value that a gone holder wrote for one it left behind: an edit to
    // exactly that value cannot count as the user's.
    const bool ambiguous = record != m_journal.end() &&
                           std::any_of(record->second.holders.begin(), record->second.holders.end(),
                                       [&](const JournalRecord::Holder& h) {
                                           return (ac ? h.ac : h.dc)[field] == value;
                                       });
    if (ambiguous)
        (ac ? m_owed[GuidKey(guid)].acSettled : m_owed[GuidKey(guid)].dcSettled)[field] = false;
    else
        Settle(guid, ac, field, value);
}

void Manager::UserRemoved(const GUID& guid) {
    m_owed.erase(GuidKey(guid));
}

// ---- The hold journal -----------------------------------------------------------------------

bool Manager::SchemeListed(const GUID& guid) {
    GUID listed{};
    for (DWORD index = 0; m_machine.Enumerate(index, listed); ++index)
        if (IsEqualGUID(listed, guid))
            return true;
    return false;
}

// Every holder is gone when this holder recovers: it runs before its hold and after it. A value
// goes back only where the scheme holds what a gone holder wrote; one never read is never
// written, since the record's value for it is a default and not the user's.
void Manager::Recover(const GUID* activated) {
    for (auto it = m_journal.begin(); it != m_journal.end();) {
        const JournalRecord& record = it->second;
        if (!SchemeListed(record.guid)) {
            it = m_journal.erase(it);
            continue;
        }
        bool complete = true;
        bool givenBack = false; // a value back, written now or found back already
        bool written = false;
        for (const bool ac : {true, false}) {
            for (int field = 0; field < kHeldFieldCount; ++field) {
                if ((ac ? record.acUnread : record.dcUnread)[field]) {
                    ++m_tally.neverRead;
                    continue;
                }
                const DWORD putBack = (ac ? record.ac : record.dc)[field];
                DWORD now = 0;
                if (!m_machine.Read(record.guid, ac, field, now)) {
                    complete = false;
                    continue;
                }
                const bool leftBehind = std::any_of(record.holders.begin(), record.holders.end(),
                                                    [&](const JournalRecord::Holder& h) {
                                                        return (ac ? h.ac : h.dc)[field] == now;
                                                    });
                if (now == putBack || !leftBehind) {
                    givenBack = givenBack || now == putBack;
                    Settle(record.guid, ac, field, now);
                } else if (m_machine.Write(record.guid, ac, field, putBack)) {
                    ++m_tally.recovered;
                    givenBack = true;
                    written = true;
                    Settle(record.guid, ac, field, putBack);
                } else {
                    complete = false;
                }
            }
        }
        // The platform puts values written into the active scheme into effect only when it is
        // activated: the active one is activated again, and no other; one that the release has
        // just activated only after a write.
        const bool justActivated = activated != nullptr && IsEqualGUID(*activated, record.guid);
        GUID active{};
        if (givenBack && (written || !justActivated) && m_machine.GetActive(active) &&
            IsEqualGUID(active, record.guid))
            m_machine.SetActive(record.guid);
        it = complete ? m_journal.erase(it) : std::next(it);
    }
}

// Before the configured values go into own's scheme: a record that gone holders left takes the
// values they wrote back to its own, and this holder is listed with what it writes.
void Manager::Enter(Record& own) {
    m_listed = false;
    const std::string key = GuidKey(own.guid);
    m_owed.erase(key);
    const auto found = m_journal.find(key);
    if (found != m_journal.end()) {
        const JournalRecord& record = found->second;
        for (const bool ac : {true, false}) {
            for (int field = 0; field < kHeldFieldCount; ++field) {
                DWORD& value = (ac ? own.ac : own.dc)[field];
                const bool leftBehind = std::any_of(record.holders.begin(), record.holders.end(),
                                                    [&](const JournalRecord::Holder& h) {
                                                        return (ac ? h.ac : h.dc)[field] == value;
                                                    });
                if (!leftBehind)
                    continue;
                value = (ac ? record.ac : record.dc)[field];
                (ac ? own.acUnread : own.dcUnread)[field] =
                    (ac ? record.acUnread : record.dcUnread)[field];
            }
        }
    }
    JournalRecord record;
    record.guid = own.guid;
    record.ac = own.ac;
    record.dc = own.dc;
    record.acUnread = own.acUnread;
    record.dcUnread = own.dcUnread;
    record.holders.push_back({false, m_configuredAc, m_configuredDc});
    m_journal[key] = record;
    m_listed = true;
}

// Only while this holder is listed: its entry was lost, so it is written again.
void Manager::KeepCurrent() {
    if (!m_listed)
        return;
    JournalRecord& record = m_journal[GuidKey(m_applied.guid)];
    const bool self = std::any_of(record.holders.begin(), record.holders.end(),
                                  [](const JournalRecord::Holder& h) { return !h.gone; });
    if (IsEqualGUID(record.guid, GUID_NULL)) {
        record.guid = m_applied.guid;
        record.ac = m_applied.ac;
        record.dc = m_applied.dc;
        record.acUnread = m_applied.acUnread;
        record.dcUnread = m_applied.dcUnread;
    }
    if (!self)
        record.holders.push_back({false, m_configuredAc, m_configuredDc});
    m_applied.ac = record.ac;
    m_applied.dc = record.dc;
    m_applied.acUnread = record.acUnread;
    m_applied.dcUnread = record.dcUnread;
}

// The last holder writes the journal's values back. One that cannot keeps the record for a
// recovery, with its own entry as one that has ended; a scheme that is gone takes the record
// with it.
void Manager::Leave(const Record& held, bool makeActive) {
    const bool listed = m_listed;
    m_listed = false;
    const auto found = listed ? m_journal.find(GuidKey(held.guid)) : m_journal.end();
    if (found == m_journal.end()) {
        Restore(held, makeActive);
        return;
    }
    Record back = held;
    back.ac = found->second.ac;
    back.dc = found->second.dc;
    back.acUnread = found->second.acUnread;
    back.dcUnread = found->second.dcUnread;
    if (Restore(back, makeActive) || m_current.find(found->first) == m_current.end()) {
        m_journal.erase(found);
        return;
    }
    ++m_tally.left;
    for (JournalRecord::Holder& h : found->second.holders)
        h.gone = true;
}

void Manager::StartMonitor(const Values* acOverride, const Values* dcOverride) {
    if (!m_stopped)
        return;
    Recover();
    const std::optional<std::string> activeKey = Refresh();
    const auto found = activeKey ? m_current.find(*activeKey) : m_current.end();
    if (found != m_current.end()) {
        m_applied = found->second;
        if (acOverride != nullptr)
            m_configuredAc = *acOverride;
        if (dcOverride != nullptr)
            m_configuredDc = *dcOverride;
        Enter(m_applied);
        Apply(found->second, true);
        m_startWritesPending = true;
    }
    m_stopped = false;
}

bool Manager::EditReference(Values& ac, Values& dc) const {
    if (IsEqualGUID(m_applied.guid, GUID_NULL))
        return false;
    if (m_startWritesPending) {
        ac = m_configuredAc;
        dc = m_configuredDc;
        return true;
    }
    const auto found = m_previous.find(GuidKey(m_applied.guid));
    if (found == m_previous.end())
        return false;
    ac = found->second.ac;
    dc = found->second.dc;
    return true;
}

void Manager::TakeEdits(const Record& now, const Values& referenceAc, const Values& referenceDc) {
    JournalRecord* record = m_listed ? &m_journal[GuidKey(m_applied.guid)] : nullptr;
    for (int field = 0; field < kHeldFieldCount; ++field) {
        if (now.ac[field] != referenceAc[field]) {
            m_applied.ac[field] = now.ac[field];
            m_applied.acUnread[field] = now.acUnread[field];
            if (record != nullptr) {
                record->ac[field] = now.ac[field];
                record->acUnread[field] = now.acUnread[field];
            }
        }
        if (now.dc[field] != referenceDc[field]) {
            m_applied.dc[field] = now.dc[field];
            m_applied.dcUnread[field] = now.dcUnread[field];
            if (record != nullptr) {
                record->dc[field] = now.dc[field];
                record->dcUnread[field] = now.dcUnread[field];
            }
        }
    }
}

void Manager::StopMonitor() {
    if (m_stopped)
        return;
    // The held scheme is read once more: an edit that no cycle saw yet goes back with the rest.
    Values referenceAc{};
    Values referenceDc{};
    if (EditReference(referenceAc, referenceDc)) {
        Record now = m_applied;
        now.ac = referenceAc;
        now.dc = referenceDc;
        now.acUnread = {};
        now.dcUnread = {};
        for (const int field : kSchemeOrder) {
            m_machine.Read(now.guid, true, field, now.ac[field]);
            m_machine.Read(now.guid, false, field, now.dc[field]);
        }
        TakeEdits(now, referenceAc, referenceDc);
    }
    Leave(m_applied, true);
    m_startWritesPending = false;
    Refresh();
    m_previous = m_current;
    // Records that failed write-backs left are tried again at once.
    Recover(&m_applied.guid);
    m_stopped = true;
}

void Manager::CheckForChanges() {
    if (m_stopped)
        return;
    const std::optional<std::string> activeKey = Refresh();
    if (m_current == m_previous) {
        ++m_tally.unchanged;
        return;
    }
    const auto found = activeKey ? m_current.find(*activeKey) : m_current.end();
    if (found == m_current.end()) {
        ++m_tally.notFound; // the same difference is looked at again next time
        return;
    }
    Record& r = found->second;
    const auto before = m_previous.find(*activeKey);

    // Until the first cycle after the start is done, what the start wrote is the reference for
    // the scheme it took over, also when the first snapshot missed that scheme.
    const bool startReference = m_startWritesPending && IsEqualGUID(r.guid, m_applied.guid);
    const bool switching =
        (before == m_previous.end() && !startReference) || !IsEqualGUID(r.guid, m_applied.guid);
    if (!switching)
        KeepCurrent();
    if (switching) {
        // Scheme switch: the scheme monitored so far gets its values back, the active one is
        // taken over.
        ++m_tally.switched;
        // What this cycle read of the old scheme: an edit since the last cycle goes back too.
        Values referenceAc{};
        Values referenceDc{};
        const auto held = m_current.find(GuidKey(m_applied.guid));
        if (held != m_current.end() && EditReference(referenceAc, referenceDc))
            TakeEdits(held->second, referenceAc, referenceDc);
        Leave(m_applied, false);
        m_applied = r;
        Enter(m_applied);
        Apply(r, true);
    } else if ((m_lineStatus == 1 && HoldsConfigured(r.ac, m_configuredAc)) ||
               (m_lineStatus == 0 && HoldsConfigured(r.dc, m_configuredDc))) {
        // Values for the current power source already right; an edit of the other source's is
        // left in the scheme and becomes the value to put back.
        ++m_tally.right;
        const Values& referenceAc = m_startWritesPending ? m_configuredAc : before->second.ac;
        const Values& referenceDc = m_startWritesPending ? m_configuredDc : before->second.dc;
        TakeEdits(r, referenceAc, referenceDc);
    } else if (r != m_applied) {
        // Edit from outside: every value that changed becomes the value to put back.
        ++m_tally.edited;
        const Values& referenceAc = m_startWritesPending ? m_configuredAc : before->second.ac;
        const Values& referenceDc = m_startWritesPending ? m_configuredDc : before->second.dc;
        TakeEdits(r, referenceAc, referenceDc);
        Apply(r, true);
    } else {
        // The scheme holds exactly the values to put back: write the configured ones again.
        ++m_tally.recorded;
        Apply(r, true);
    }
    m_previous = m_current;
    m_startWritesPending = false;
}

} // namespace ksidle::model
