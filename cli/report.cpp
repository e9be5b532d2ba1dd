#include "cli/report.h"

#include "cli/console.h"
#include "engine/journal.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace vestrel::cli {

const char* outcome_name(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::finished:
        return "finished";
    case RunOutcome::token_failed:
        return "token_failed";
    case RunOutcome::root_failed:
        return "root_failed";
    case RunOutcome::listing_failed:
        return "listing_failed";
    case RunOutcome::stopped:
        return "stopped";
    case RunOutcome::held:
        return "held";
    }
    return "unknown";
}

std::string report_json(const RunSettings& settings, const ScanState& state, RunOutcome outcome,
                        double seconds) {
    using json = nlohmann::ordered_json;
    json report;
    report["origin"] = settings.origin;
    report["outcome"] = outcome_name(outcome);
    report["seconds"] = static_cast<double>(static_cast<long long>(seconds * 1000)) / 1000;
    report["settings"] = {
        {"threads", settings.threads},         {"delay", settings.delay_text},
        {"skip_errors", settings.skip_errors}, {"output_duplicates", settings.output_duplicates},
        {"dry_run", settings.dry_run},         {"pause_ms", settings.pause_ms}};
    report["counts"] = {{"directories", state.directory_count.load()},
                        {"files", state.file_count.load()},
                        {"duplicates", state.duplicate_list.size()},
                        {"deleted", state.deleted_count.load()},
                        {"failed", state.failed_count.load()},
                        {"unknown", state.unknown_count.load()},
                        {"skipped_entries", state.skipped_entries.size()}};
    json duplicates = json::array();
    for (std::size_t i = 0; i < state.duplicate_list.size(); ++i) {
        json item;
        item["path"] = state.duplicate_list[i];
        if (i < state.duplicate_details.size()) {
            const DuplicateDetail& d = state.duplicate_details[i];
            item["md5"] = state.duplicate_md5(i);
            item["kept"] = state.kept_path(i);
            item["outcome"] = delete_outcome_name(d.outcome);
            if (d.outcome == DeleteOutcome::failed || d.outcome == DeleteOutcome::unknown ||
                d.outcome == DeleteOutcome::skipped)
                item["error"] = d.failure;
        }
        duplicates.push_back(std::move(item));
    }
    report["duplicates"] = std::move(duplicates);
    // Per group: the copy that stayed, and what became of each other copy, with why.
    json groups = json::array();
    std::map<std::string, std::size_t> group_of;
    for (std::size_t i = 0; i < state.duplicate_details.size() && i < state.duplicate_list.size(); ++i) {
        const DuplicateDetail& d = state.duplicate_details[i];
        const std::string kept = state.kept_path(i);
        auto [slot, added] = group_of.emplace(kept, groups.size());
        if (added)
            groups.push_back({{"md5", state.duplicate_md5(i)},
                              {"stayed", kept},
                              {"went", json::array()},
                              {"failed", json::array()},
                              {"skipped", json::array()},
                              {"not_sent", json::array()}});
        json& group = groups[slot->second];
        const std::string& path = state.duplicate_list[i];
        switch (d.outcome) {
        case DeleteOutcome::deleted:
            group["went"].push_back(path);
            break;
        case DeleteOutcome::failed:
        case DeleteOutcome::unknown:
            group["failed"].push_back(
                {{"path", path}, {"outcome", delete_outcome_name(d.outcome)}, {"why", d.failure}});
            break;
        case DeleteOutcome::skipped:
            group["skipped"].push_back({{"path", path}, {"why", d.failure}});
            break;
        case DeleteOutcome::planned:
        case DeleteOutcome::pending:
            group["not_sent"].push_back(path);
            break;
        }
    }
    report["groups"] = std::move(groups);
    report["listing_errors"] = state.listing_errors;
    // Entries that were neither a file nor a directory, and digests left alone because their sizes differ.
    report["skipped_entries"] = state.skipped_entries;
    json conflicts = json::array();
    for (const auto& conflict : state.digest_conflicts)
        conflicts.push_back({{"md5", conflict.md5}, {"paths", conflict.paths}});
    report["digest_conflicts"] = std::move(conflicts);
    // Texts from the service may hold bytes that are not UTF-8; they are replaced, not refused.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string& message) {
    // A name of our own beside the target, created exclusively: a file or link planted under a guessable
    // name is never written through, and a name in use is passed over.
    std::string temporary;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(attempt);
        bool exists = false;
        file = create_new_file(temporary, exists);
        if (file == nullptr && !exists) {
            message = "cannot create " + temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    if (file == nullptr) {
        message = "cannot create a temporary file beside " + path;
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // On the disk before the rename, so that a crash leaves the old report or the whole new one.
    ok = sync_file(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        std::remove(temporary.c_str());
        message = "cannot write " + temporary;
        return false;
    }
    if (!replace_file(temporary, path)) {
        std::remove(temporary.c_str());
        message = "cannot replace " + path;
        return false;
    }
    return true;
}

} // namespace vestrel::cli
