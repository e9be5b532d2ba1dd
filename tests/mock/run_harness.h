#pragma once
// A slimming run against the fake service, with no pauses: the state, a recording view, the service and
// the options a test changes before it runs.

#include "engine/slimming.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"

#include <map>
#include <string>
#include <vector>

namespace vestrel::testing {

struct RunHarness {
    ScanState state;
    RecordingView view;
    FakeService service;
    SlimmingOptions options;

    RunHarness() {
        options.origin = service.origin;
        options.pause_ms = 0;
        options.token_poll_ms = 0;
        options.finder_settle_ms = 0;
        options.list_retry_pause_ms = 1;
        options.delete_retry_floor_ms = 1;
        state.login_cookies = "PANWEB=1; NBSID=s";
    }
    RunOutcome run(int threads = 10) {
        SlimmingRun run(state, view, service, options);
        return run.run_slimming(threads);
    }
    // The requests whose URL holds `kind` ("/api/list?", "/api/filemanager?"), in order.
    std::vector<FakeRequest> requests_of(const std::string& kind) const {
        std::vector<FakeRequest> out;
        for (auto& r : service.requests())
            if (r.url.find(kind) != std::string::npos)
                out.push_back(r);
        return out;
    }
    // How often each directory's first page was asked for.
    std::map<std::string, int> lists_per_dir() const {
        std::map<std::string, int> count;
        for (auto& r : requests_of("/api/list?"))
            if (FakeService::query_value(r.url.substr(r.url.find('?') + 1), "page") == "1")
                ++count[url_decode(FakeService::query_value(r.url.substr(r.url.find('?') + 1), "dir"), true)];
        return count;
    }
    // Each duplicate's outcome by its path.
    std::map<std::string, DeleteOutcome> outcomes() const {
        std::map<std::string, DeleteOutcome> out;
        for (std::size_t i = 0; i < state.duplicate_list.size(); ++i)
            out[state.duplicate_list[i]] = state.duplicate_details[i].outcome;
        return out;
    }
};

} // namespace vestrel::testing
