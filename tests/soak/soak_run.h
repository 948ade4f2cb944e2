#pragma once

#include "expectation.h"
#include "machine.h"
#include "plan.h"
#include "processes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One soak run: the plan carried out on the simulated machine, then the last recovery and the
// comparison of every scheme with what the rules say it must hold.
namespace ksidle::soak {

struct Options {
    std::uint64_t seed = 0;
    std::wstring x64Bin; // bin folders of the two builds, Windows paths
    std::wstring x86Bin;
    std::wstring logs; // a folder for the programs' output
};

struct Figures {
    std::size_t holders = 0;
    std::size_t x64Holders = 0;
    std::size_t holds = 0; // a holder's hold of one scheme, as the journal showed it
    std::size_t kills = 0;
    std::size_t edits = 0;
    std::size_t heldEdits = 0; // of a scheme that holders held
    std::size_t skippedEdits = 0;
    std::size_t switches = 0;
    std::size_t busyLocks = 0;       // times another process kept the journal's lock busy
    std::size_t busyEdits = 0;       // edits made under such a lock
    std::size_t busyStarts = 0;      // holders started while it was busy
    std::size_t busyReleases = 0;    // holders let go (or the capture program) while it was busy
    std::size_t outwaitedStarts = 0; // of those, with more than a holder's wait still to go
    std::size_t outwaitedReleases = 0;
    std::size_t lingering = 0; // capture programs that ran on after their release
    std::size_t valuesLost = 0;
    std::size_t valuesWronglyKept = 0;
    std::size_t valuesNotInEffect = 0; // of the active scheme, at the end
    std::size_t recordsLeft = 0;
    std::size_t holdersNotRestored = 0; // holders whose own verdict was "NOT restored"
    std::size_t neverJoined = 0;        // holders never seen in the journal after a busy lock
    std::size_t lingererListed = 0;     // a capture program still listed long after its release
    double seconds = 0;
};

class SoakRun {
public:
    SoakRun(const Options& options, const Machine& machine, Plan plan);
    ~SoakRun();
    SoakRun(const SoakRun&) = delete;
    SoakRun& operator=(const SoakRun&) = delete;

    // Throws std::runtime_error when the run cannot go on (a holder that never holds, an edit
    // that is never taken over, a journal entry that is no record); the holders still running
    // are then ended.
    Figures Run();

private:
    // Lingering: the capture program after its release, running on.
    enum class State { NotStarted, Live, Stopping, Lingering, Ended, Killed };
    struct Holder;
    struct BusyLock;
    struct PendingEdit {
        std::size_t scheme;
        std::size_t value;
        DWORD number;
    };

    void Execute(const Step& step);
    void Start(const Step& step);
    void End(const Step& step);
    void Kill(const Step& step);
    void Switch();
    void Edit(const Step& step);
    void Busy(const Step& step);
    void Finish();
    void AwaitLingererLeaving();
    void EndLingerer();

    Look TakeLook(const JournalSession& journal);
    void PollProcesses();
    void NoteHolds(const Look& look);
    void Pause(ULONGLONG ms);
    template <typename Done> void WaitFor(Done done, const std::string& what, DWORD patienceMs);
    void DropAbsorbedEdits(const Look& look);
    bool DrawChange(const Look& look, std::size_t scheme, bool ac, std::size_t& value,
                    DWORD& number);
    bool BusyNow();
    ULONGLONG BusyLeftMs() const;
    bool Holding(Holder& h);

    std::vector<std::size_t> HoldersIn(const Look& look, std::size_t scheme, State state) const;
    bool Leaving(const Look& look, std::size_t scheme) const;
    bool Editable(const Look& look, std::size_t scheme) const;
    bool ActiveSettled(const Look& look) const;
    std::string HolderList(const std::vector<std::size_t>& holders) const;
    std::wstring Bin(Arch arch) const;
    void Say(const std::string& text) const;
    void CheckTime() const;

    Options m_options;
    const Machine& m_machine;
    Plan m_plan;
    Random m_random; // the choices made as steps run
    std::vector<std::unique_ptr<Holder>> m_holders;
    std::unique_ptr<Expectation> m_expectation;
    ValueRow m_configured{};
    std::vector<PendingEdit> m_pending;
    Look m_look;                      // the last one taken
    std::unique_ptr<BusyLock> m_busy; // the process that keeps the lock, while it runs
    ULONGLONG m_lockFreeSince = 0;    // when the last one ended
    std::size_t m_busyToCome = 0;     // busy locks of the plan not begun yet
    ULONGLONG m_origin = 0;
    ULONGLONG m_shift = 0; // how long the waits for holders have put the plan back
    Figures m_figures;
};

} // namespace ksidle::soak
