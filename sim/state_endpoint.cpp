// The simulator's own endpoints: GET /sim/state (files left, recycle bin, request counts) and POST
// /sim/account (replaces the account), and the same facts for a program that embeds the simulator.
#include "sim/simulator_core.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vestrel {

// The account's facts are read under a shared lock held only for that block. The request and
// outcome counters are atomics and are read after it, so they can include requests that arrive
// after the account was read. Without an account, the answer is "{}" with no counters.
// ordered_json keeps the keys in the order they are set.
std::string SimulatorCore::state_json(bool with_files) const {
    nlohmann::ordered_json state;
    {
        std::shared_lock lock(account_mutex_);
        if (!account_)
            return "{}";
        if (with_files) {
            state["files"] = account_->file_paths();
            state["directories"] = account_->directory_paths();
        }
        state["file_count"] = account_->file_count();
        state["directory_count"] = account_->directory_count();
        nlohmann::ordered_json recycle = nlohmann::ordered_json::array();
        for (const RecycledEntry& e : account_->recycle()) {
            nlohmann::ordered_json item;
            item["path"] = e.path;
            // isdir is written as 1 or 0, and md5 is written only for files.
            item["isdir"] = e.is_directory ? 1 : 0;
            if (!e.is_directory)
                item["md5"] = e.md5;
            item["size"] = e.size;
            item["files"] = e.files;
            recycle.push_back(std::move(item));
        }
        state["recycle"] = std::move(recycle);
    }
    nlohmann::ordered_json requests;
    std::uint64_t total = 0;
    // kind_names follows the order of RequestKind, so filemanager requests are counted under
    // "delete". The total is the sum over all kinds.
    for (int k = 0; k < static_cast<int>(sim::RequestKind::count_); ++k) {
        std::uint64_t n = counts_[k].load();
        total += n;
        requests[sim::kind_names[k]] = n;
    }
    requests["total"] = total;
    state["requests"] = std::move(requests);
    nlohmann::ordered_json outcomes;
    outcomes["list_ok"] = list_ok_.load();
    outcomes["delete_ok"] = delete_ok_.load();
    outcomes["delete_too_fast"] = delete_too_fast_.load();
    outcomes["faults"] = faults_.load();
    state["outcomes"] = std::move(outcomes);
    return json_text(state);
}

// A body that load_json accepts becomes the account, and the answer is errno 0. Otherwise the
// answer is status 400 with errno 2 and the text of error_.
void SimulatorCore::handle_account(const std::string& body, httplib::Response& res, Exchange& ex) {
    if (load_json(body)) {
        json(res, ex, 0, json_text({{"errno", 0}}));
        return;
    }
    res.status = 400;
    nlohmann::ordered_json answer;
    answer["errno"] = sim::errno_bad_parameter;
    answer["error"] = error_;
    res.set_content(json_text(answer), "application/json; charset=utf-8");
    ex.errno_value = sim::errno_bad_parameter;
}

// Like the accessors below, this holds the shared lock while its result is built and gives an
// empty result when no account is installed.
std::vector<std::string> SimulatorCore::file_paths() const {
    std::shared_lock lock(account_mutex_);
    return account_ ? account_->file_paths() : std::vector<std::string>();
}

std::map<std::string, std::string> SimulatorCore::file_digests() const {
    std::shared_lock lock(account_mutex_);
    return account_ ? account_->file_digests() : std::map<std::string, std::string>();
}

std::vector<RecycledEntry> SimulatorCore::recycle_bin() const {
    std::shared_lock lock(account_mutex_);
    return account_ ? account_->recycle() : std::vector<RecycledEntry>();
}

std::size_t SimulatorCore::file_count() const {
    std::shared_lock lock(account_mutex_);
    return account_ ? account_->file_count() : 0;
}

std::string SimulatorCore::account_json() const {
    std::shared_lock lock(account_mutex_);
    return account_ ? account_->to_json() : std::string();
}

} // namespace vestrel
