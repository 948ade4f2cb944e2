// A holder that the journal tests drive line by line, so that several of them can hold, cycle
// and end in an exact order. It loads the module beside it (or the one named) and aggregates a
// plug-in as a capture device's proxy filter would. Commands on standard input, one per line,
// each answered with one line on standard output:
//
//   hold     creates the plug-in, and runs it             -> "held"
//   create   creates the plug-in and leaves it stopped    -> "created"
//   run      tells the plug-in that the graph runs        -> "running"
//   stop     tells it that the graph stops                -> "stopped"
//   release  releases it (the module gives back)          -> "released"
//   gate     stops the monitor thread at its next cycle   -> "gated"
//   step     lets one cycle run, stops at the next one    -> "stepped"
//   ungate   lets the monitor thread run freely again     -> "ungated", before the cycle
//            waiting at the gate goes on, so that a pause it meets answers after it
//   lock     takes the journal's lock and keeps it        -> "locked"
//   unlock   gives the lock back                          -> "unlocked"
//   pause F N  stops the N-th call of entry point F (its   -> "armed", and "paused" once there
//            SimFunction number) until the event "Local\ksidle.journal_holder.<pid>.resume"
//            is set; meanwhile a command in progress (a hold, say) waits with it
//   keep     keeps the module loaded after the release,   -> "kept"
//            as COM does until the program frees its unused libraries
//   fail F E  makes every call of entry point F fail      -> "failing"
//            with error E from now on
//   calls    how many power-policy calls this process     -> "calls N"
//            made so far (the simulated library's log)
//   changes  how many of them wrote a value or activated   -> "changes N"
//            a scheme
//   hold-as V   holds the active scheme as a module of    -> "held as V"
//            another version would, without the module: its mark, its record of the
//            scheme's own values with itself as the holder (V: "2", an older version's
//            record; "later", a record of a later version that knows one more setting),
//            then kHeldByHand written into the scheme, which is made active again. It
//            does nothing more: it is killed, or ends holding
//
// Anything that fails answers "error <why>". At the end of the input it releases what it holds
// and ends with exit code 0.
#include "com_initialization.h"
#include "held_plugin.h"
#include "hold_journal.h"
#include "holder_identity.h"
#include "module_path.h"
#include "program_support.h"
#include "record_bytes.h"
#include "sim_client.h"
#include "sim_settings.h"
#include "unique_resource.h"

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using ksidle::UniqueHandle;

// A cycle begins with the active scheme's read; the gate waits there.
constexpr int kCycleStart = SimFn_PowerGetActiveScheme;
// A cycle comes every two seconds at most; far more than that means the thread is stuck.
constexpr DWORD kCycleWaitMs = 10000;

// A pause answers from its own thread while the command it stops is still running.
std::mutex g_answerLock;

void Answer(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_answerLock);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::wstring ResumeEventName() {
    return L"Local\\ksidle.journal_holder." + std::to_wstring(GetCurrentProcessId()) + L".resume";
}

class Holder {
public:
    explicit Holder(std::unique_ptr<ksidle::sim::SimClient> library)
        : m_library(std::move(library)) {}
    // A pause that never came leaves its thread waiting; the program is ending anyway.
    ~Holder() {
        if (m_pauser.joinable())
            m_pauser.detach();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // running: as a graph that runs from the start; otherwise stopped until told to run.
    std::string Hold(const std::wstring& module, bool running) {
        if (m_host)
            return "error already holding";
        m_host = std::make_unique<ksidle::hold::HeldPlugin>();
        ksidle::hold::HoldOptions options;
        options.modulePath = module;
        if (!running)
            options.runAfter.push_back(0); // runs when told, not at the creation
        std::string how, error;
        if (m_host->Create(options, how, error) != ksidle::hold::kExitRestored) {
            m_host.reset();
            return "error " + error;
        }
        return running ? "held" : "created";
    }

    std::string Notify(bool running) {
        if (!m_host)
            return "error not holding";
        m_host->Notify(running);
        return running ? "running" : "stopped";
    }

    std::string Release() {
        if (!m_host)
            return "error not holding";
        Ungate(); // the release waits for the cycle in progress
        LetTheCycleGo();
        m_host.reset();
        return "released";
    }

    std::string Gate() {
        ResetEvent(m_release.get());
        m_library->SetCallGate(kCycleStart, m_entered.get(), m_release.get());
        m_gated = true;
        return WaitForCycle() ? "gated" : "error no cycle came";
    }

    std::string Step() {
        if (!m_gated)
            return "error not gated";
        SetEvent(m_release.get());
        return WaitForCycle() ? "stepped" : "error no cycle came";
    }

    // No cycle passes the gate from now on; one waiting there waits for LetTheCycleGo.
    std::string Ungate() {
        m_library->SetCallGate(kCycleStart, nullptr, nullptr);
        m_gated = false;
        return "ungated";
    }

    void LetTheCycleGo() { SetEvent(m_release.get()); }

    // Lets calls of the entry point pass until the n-th, which waits for the resume event.
    std::string Pause(int function, unsigned nth) {
        if (m_pauser.joinable() || function < 0 || function >= SimFn_Count || nth == 0)
            return "error bad pause";
        const HANDLE entered = m_pauseEntered.get();
        const HANDLE release = m_pauseRelease.get();
        const HANDLE resume = m_resume.get();
        ksidle::sim::SimClient* const library = m_library.get();
        library->SetCallGate(function, entered, release);
        m_pauser = std::thread([=] {
            for (unsigned call = 1;; ++call) {
                if (WaitForSingleObject(entered, INFINITE) != WAIT_OBJECT_0)
                    return; // the handles are gone: the program ends
                if (call == nth) {
                    library->SetCallGate(function, nullptr, nullptr);
                    Answer("paused");
                    WaitForSingleObject(resume, INFINITE);
                    SetEvent(release);
                    return;
                }
                SetEvent(release);
            }
        });
        return "armed";
    }

    std::string Keep(const std::wstring& module) {
        m_kept.reset(LoadLibraryExW(module.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        return m_kept ? "kept" : "error module not loaded";
    }

    std::string Calls() const { return "calls " + std::to_string(m_library->LogCount()); }

    std::string Changes() const {
        std::size_t changes = 0;
        for (const SimCall& call : m_library->Log())
            changes += call.function == SimFn_PowerWriteACValueIndex ||
                               call.function == SimFn_PowerWriteDCValueIndex ||
                               call.function == SimFn_PowerSetActiveScheme
                           ? 1
                           : 0;
        return "changes " + std::to_string(changes);
    }

    std::string Fail(int function, DWORD error) {
        if (function < 0 || function >= SimFn_Count)
            return "error bad function";
        m_library->Fail(function, 0, error);
        return "failing";
    }

    std::string Lock() {
        m_lock.reset(CreateMutexW(nullptr, FALSE, ksidle::kJournalLockName));
        const DWORD wait = WaitForSingleObject(m_lock.get(), kCycleWaitMs);
        return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED ? "locked" : "error lock not had";
    }

    std::string HoldAs(const std::string& version) {
        if (version != "2" && version != "later")
            return "error bad version";
        if (m_host || !ksidle::MarkThisProcessAsHolder())
            return "error cannot hold";
        const GUID scheme = m_library->Active();
        ksidle::SchemeValues own;
        for (std::size_t i = 0; i < ksidle::kSchemeValueCount; ++i)
            ksidle::ValueAt(own, i) = m_library->Value(
                scheme, ksidle::sim::kIdleSettingIds[i % ksidle::kIdleSettingCount],
                i < ksidle::kIdleSettingCount);
        const ksidle::HolderEntry me = ksidle::CurrentHolderEntry(ksidle::test::kHeldByHand);
        std::vector<BYTE> record;
        if (version == "2") {
            record = ksidle::test::Version2Record(ksidle::ThisMachine(), scheme, own, 0, {me});
        } else {
            std::vector<ksidle::test::NamedValue> named = ksidle::test::NamedValues(own);
            std::vector<DWORD> written = ksidle::test::WrittenInOrder(me.written);
            named.push_back({ksidle::test::kLaterSetting, ksidle::test::kAc, 5});
            written.push_back(6);
            record =
                ksidle::test::Version3Record(ksidle::ThisMachine(), scheme, {me}, named, {written});
        }
        const std::wstring keyPath = std::wstring(ksidle::kHoldsKeyPath) + L"\\" +
                                     ksidle::MachineKeyName(ksidle::ThisMachine());
        if (Lock() != "locked")
            return "error lock not had";
        const LSTATUS status =
            RegSetKeyValueW(HKEY_CURRENT_USER, keyPath.c_str(), ksidle::RecordName(scheme).c_str(),
                            REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
        Unlock();
        if (status != ERROR_SUCCESS)
            return "error record not written";
        // A holder of version 2 writes the values it knows only.
        const ValueMask writes =
            version == "2" ? ksidle::test::Version2Values() : ksidle::kAllValues;
        for (std::size_t i = 0; i < ksidle::kSchemeValueCount; ++i)
            if ((writes & (1u << i)) != 0)
                m_library->SetValue(
                    scheme, ksidle::sim::kIdleSettingIds[i % ksidle::kIdleSettingCount],
                    i < ksidle::kIdleSettingCount, ksidle::ValueAt(ksidle::test::kHeldByHand, i));
        m_library->SetActive(scheme);
        return "held as " + version;
    }

    std::string Unlock() {
        if (!m_lock || !ReleaseMutex(m_lock.get()))
            return "error lock not held";
        m_lock.reset();
        return "unlocked";
    }

private:
    bool WaitForCycle() { return WaitForSingleObject(m_entered.get(), kCycleWaitMs) == 0; }

    std::unique_ptr<ksidle::sim::SimClient> m_library;
    std::unique_ptr<ksidle::hold::HeldPlugin> m_host;
    ksidle::UniqueModule m_kept;
    UniqueHandle m_entered = ksidle::tools::NewEvent();
    UniqueHandle m_release = ksidle::tools::NewEvent();
    UniqueHandle m_lock;
    bool m_gated = false;
    UniqueHandle m_pauseEntered = ksidle::tools::NewEvent();
    UniqueHandle m_pauseRelease = ksidle::tools::NewEvent();
    UniqueHandle m_resume{CreateEventW(nullptr, FALSE, FALSE, ResumeEventName().c_str())};
    std::thread m_pauser;
};

} // namespace

int main() {
    const auto args = ksidle::tools::CommandLineArguments();
    const std::wstring module =
        args.empty() ? ksidle::ProgramFolderFile(L"ksidle.ax") : args.front();
    const ksidle::ComInitialization com(COINIT_MULTITHREADED);
    int code = 0;
    try {
        // The very library the module will bind: its gates are this process's.
        Holder holder(std::make_unique<ksidle::sim::SimClient>(ksidle::UniqueModule(
            LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))));
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == "hold")
                Answer(holder.Hold(module, true));
            else if (line == "create")
                Answer(holder.Hold(module, false));
            else if (line == "run")
                Answer(holder.Notify(true));
            else if (line == "stop")
                Answer(holder.Notify(false));
            else if (line == "release")
                Answer(holder.Release());
            else if (line == "gate")
                Answer(holder.Gate());
            else if (line == "step")
                Answer(holder.Step());
            else if (line == "ungate") {
                Answer(holder.Ungate());
                holder.LetTheCycleGo();
            } else if (line == "keep")
                Answer(holder.Keep(module));
            else if (line == "lock")
                Answer(holder.Lock());
            else if (line == "unlock")
                Answer(holder.Unlock());
            else if (line == "calls")
                Answer(holder.Calls());
            else if (line == "changes")
                Answer(holder.Changes());
            else if (line.rfind("hold-as ", 0) == 0)
                Answer(holder.HoldAs(line.substr(8)));
            else if (line.rfind("pause ", 0) == 0) {
                std::istringstream words(line.substr(6));
                int function = -1;
                unsigned nth = 0;
                words >> function >> nth;
                Answer(holder.Pause(function, nth));
            } else if (line.rfind("fail ", 0) == 0) {
                std::istringstream words(line.substr(5));
                int function = -1;
                DWORD error = 0;
                words >> function >> error;
                Answer(holder.Fail(function, error));
            } else
                Answer("error unknown command " + line);
        }
        holder.Release();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "journal_holder: %s\n", e.what());
        code = 3;
    }
    return code;
}
