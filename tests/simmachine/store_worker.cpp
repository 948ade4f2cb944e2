// One of several processes editing the shared store at once: adds <count> schemes of its own,
// then removes every second one. Signals "ksidle.simmachine.ready.<tag>" once the library is
// loaded and starts at "ksidle.simmachine.go", so that the workers really overlap.
#include "sim_client.h"
#include "worker_schemes.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

using namespace ksidle;

namespace {

HANDLE OpenNamedEvent(const std::wstring& name) {
    return OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
}

bool Work(const sim::SimClient& client, unsigned tag, unsigned count) {
    bool ok = true;
    for (unsigned i = 0; i < count; ++i) {
        const GUID id = simmachine::WorkerScheme(tag, i);
        ok = client.AddScheme(id, simmachine::WorkerSchemeName(tag, i),
                              simmachine::WorkerValues(tag, i, true),
                              simmachine::WorkerValues(tag, i, false)) &&
             ok;
    }
    for (unsigned i = 0; i < count; i += 2)
        ok = client.RemoveScheme(simmachine::WorkerScheme(tag, i)) && ok;
    return ok;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    const unsigned tag = static_cast<unsigned>(std::wcstoul(argv[1], nullptr, 10));
    const unsigned count = static_cast<unsigned>(std::wcstoul(argv[2], nullptr, 10));
    std::unique_ptr<sim::SimClient> client;
    try {
        client = std::make_unique<sim::SimClient>(
            UniqueModule(LoadLibraryExW(L"PowrProf.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_worker: %s\n", e.what());
        return 3;
    }
    client->UsesSharedStore(); // the store is opened on first use: before the start
    const UniqueHandle ready(OpenNamedEvent(simmachine::kReadyEventPrefix + std::to_wstring(tag)));
    const UniqueHandle go(OpenNamedEvent(simmachine::kGoEvent));
    if (!ready || !go)
        return 4;
    SetEvent(ready.get());
    if (WaitForSingleObject(go.get(), 30000) != WAIT_OBJECT_0)
        return 5;
    return Work(*client, tag, count) ? 0 : 1;
}
