#include "engine/journal.h"

#include "engine/listing_entry.h"
#include "engine/plan.h"

#include <nlohmann/json.hpp>

namespace vestrel {

const char* delete_outcome_name(DeleteOutcome outcome) {
    switch (outcome) {
    case DeleteOutcome::deleted:
        return "deleted";
    case DeleteOutcome::failed:
        return "failed";
    case DeleteOutcome::planned:
        return "planned";
    case DeleteOutcome::pending:
        return "not_sent";
    case DeleteOutcome::unknown:
        return "unknown";
    case DeleteOutcome::skipped:
        return "skipped";
    }
    return "unknown";
}

Journal::~Journal() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void Journal::record(const std::string& path, const std::string& md5, const std::string& kept,
                     DeleteOutcome outcome, const std::string& failure) {
    if (file_ == nullptr)
        return;
    nlohmann::ordered_json line;
    line["path"] = path;
    line["md5"] = md5;
    line["kept"] = kept;
    line["outcome"] = delete_outcome_name(outcome);
    // The service's errno when its answer named one ("errno 12"), else null.
    long long number = 0;
    if (failure.rfind("errno ", 0) == 0) {
        try {
            number = std::stoll(failure.substr(6));
            line["errno"] = number;
        } catch (...) {
            line["errno"] = nullptr;
        }
    } else {
        line["errno"] = outcome == DeleteOutcome::deleted ? nlohmann::ordered_json(0) : nullptr;
    }
    if (!failure.empty())
        line["failure"] = failure;
    line["time"] = utc_now_text();
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> guard(lock_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

namespace {

std::set<std::string> paths_with(const std::string& text, const char* outcome) {
    std::set<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        auto line = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
        if (line.is_object() && line.contains("path") && line["path"].is_string() &&
            line.contains("outcome") && line["outcome"] == outcome)
            out.insert(normalise_path(line["path"].get<std::string>()));
        at = end + 1;
    }
    return out;
}

} // namespace

std::set<std::string> Journal::deleted_paths(const std::string& text) {
    return paths_with(text, "deleted");
}

std::set<std::string> Journal::unknown_paths(const std::string& text) {
    std::set<std::string> unknown = paths_with(text, "unknown");
    for (const auto& path : paths_with(text, "deleted"))
        unknown.erase(path);
    return unknown;
}

} // namespace vestrel
