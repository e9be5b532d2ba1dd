// The simulator's own endpoints: GET /sim/state (files left, recycle bin, request counts) and POST
// /sim/account (replaces the account), and the same facts for a program that embeds the simulator.
#include "sim/simulator_core.h"

#include <httplib.h>

namespace vestrel {

std::string SimulatorCore::state_json(bool with_files) const {
    std::string out = "{";
    {
        std::shared_lock lock(account_mutex_);
        if (!account_)
            return "{}";
        if (with_files) {
            out += "\"files\":[";
            bool first = true;
            for (const std::string& path : account_->file_paths()) {
                if (!first)
                    out += ',';
                first = false;
                append_json_string(out, path);
            }
            out += "],\"directories\":[";
            first = true;
            for (const std::string& path : account_->directory_paths()) {
                if (!first)
                    out += ',';
                first = false;
                append_json_string(out, path);
            }
            out += "],";
        }
        out += "\"file_count\":" + std::to_string(account_->file_count());
        out += ",\"directory_count\":" + std::to_string(account_->directory_count());
        out += ",\"recycle\":[";
        bool first = true;
        for (const RecycledEntry& e : account_->recycle()) {
            if (!first)
                out += ',';
            first = false;
            out += "{\"path\":";
            append_json_string(out, e.path);
            out += e.is_directory ? ",\"isdir\":1" : ",\"isdir\":0";
            if (!e.is_directory) {
                out += ",\"md5\":";
                append_json_string(out, e.md5);
            }
            out += ",\"size\":" + std::to_string(e.size) + ",\"files\":" + std::to_string(e.files) + "}";
        }
        out += "]";
    }
    out += ",\"requests\":{";
    std::uint64_t total = 0;
    for (int k = 0; k < static_cast<int>(sim::RequestKind::count_); ++k) {
        std::uint64_t n = counts_[k].load();
        total += n;
        out += std::string("\"") + sim::kind_names[k] + "\":" + std::to_string(n) + ",";
    }
    out += "\"total\":" + std::to_string(total) + "}";
    out += ",\"outcomes\":{\"list_ok\":" + std::to_string(list_ok_.load()) +
           ",\"delete_ok\":" + std::to_string(delete_ok_.load()) +
           ",\"delete_too_fast\":" + std::to_string(delete_too_fast_.load()) +
           ",\"faults\":" + std::to_string(faults_.load()) + "}}";
    return out;
}

void SimulatorCore::handle_account(const std::string& body, httplib::Response& res, Exchange& ex) {
    if (load_json(body)) {
        json(res, ex, 0, "{\"errno\":0}");
        return;
    }
    res.status = 400;
    std::string out = "{\"errno\":2,\"error\":";
    append_json_string(out, error_);
    out += "}";
    res.set_content(out, "application/json; charset=utf-8");
    ex.errno_value = 2;
}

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
