// Whole runs over list answers a hostile service could send: the input is up to eight answers separated by
// NUL bytes, and every list request (directory and page) is answered with one of them. Whatever they hold,
// a run never deletes a directory, never a path that no listing named as a file of the directory listed, and
// never the last copy of a digest.
#include "engine/listing_entry.h"
#include "engine/slimming.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace {

std::vector<std::string> split_answers(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> answers(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (answers.size() == 8)
                break;
            answers.emplace_back();
        } else {
            answers.back() += static_cast<char>(data[i]);
        }
    }
    return answers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vestrel;
    const std::vector<std::string> answers = split_answers(data, size);
    ScanState state;
    state.login_cookies = "PANWEB=1";
    testing::RecordingView view;
    view.skip_errors = true;
    testing::FakeService service;
    std::mutex lock;
    std::map<std::string, std::size_t> directory_number;
    std::size_t lists = 0;
    service.intercept = [&](const std::string& url, const std::string&, std::string& answer, std::string&) {
        if (url.find("/api/list?") == std::string::npos)
            return false;
        std::string query = url.substr(url.find('?') + 1);
        std::string dir = url_decode(testing::FakeService::query_value(query, "dir"), true);
        int page = std::atoi(testing::FakeService::query_value(query, "page").c_str());
        std::lock_guard<std::mutex> guard(lock);
        // Bounded work for any input.
        if (++lists > 200) {
            answer = R"({"errno":-9})";
            return true;
        }
        auto [it, fresh] = directory_number.emplace(dir, directory_number.size());
        answer = answers[(it->second + static_cast<std::size_t>(page > 0 ? page - 1 : 0)) % answers.size()];
        return true;
    };
    SlimmingOptions options;
    options.origin = service.origin;
    options.pause_ms = 0;
    options.token_poll_ms = 0;
    options.finder_settle_ms = 0;
    options.list_retries = 0;
    options.delete_tries = 1;
    SlimmingRun run(state, view, service, options);
    run.run_slimming(2);

    // What the listings said: the directories, and the files with their digests (one path in any spelling).
    std::set<std::string> directories{"/"};
    for (const auto& dir : state.directory_list)
        directories.insert(normalise_path(dir));
    std::map<std::string, std::set<std::string>> copies; // digest -> files
    std::set<std::string> files;
    for (const auto& entry : state.file_list) {
        if (!is_usable_digest(entry.md5) || entry.path.empty() || entry.path[0] != '/')
            std::abort(); // recorded without the service vouching for it
        copies[entry.md5].insert(normalise_path(entry.path));
        files.insert(entry.path);
    }
    std::map<std::string, std::set<std::string>> deleted; // digest -> files
    for (const std::string& path : service.delete_requests()) {
        if (files.count(path) == 0)
            std::abort(); // not a file of any listing
        if (directories.count(normalise_path(path)) != 0)
            std::abort(); // a directory
    }
    for (std::size_t i = 0; i < state.duplicate_list.size(); ++i) {
        if (normalise_path(state.duplicate_list[i]) == normalise_path(state.kept_path(i)))
            std::abort(); // the kept copy itself
        deleted[state.duplicate_md5(i)].insert(normalise_path(state.duplicate_list[i]));
    }
    for (const auto& [md5, gone] : deleted) {
        const std::set<std::string>& all = copies[md5];
        std::size_t left = 0;
        for (const auto& path : all)
            left += gone.count(path) == 0 ? 1 : 0;
        if (left == 0)
            std::abort(); // the last copy of a digest
    }
    return 0;
}
