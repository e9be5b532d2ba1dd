/*
 * Builds the run report as one whole nlohmann::ordered_json value and dumps it with two-space
 * indents. Settings and counters come first, then one entry per duplicate path, then the same
 * duplicates regrouped under the path each one kept, then listing errors, skipped entries and
 * digest conflicts. ordered_json keeps keys in insertion order, so the order of the assignments
 * below fixes the order of the keys in the text.
 */
#include "report_dom.h"

#include "cli/report.h"
#include "engine/journal.h"

#include <nlohmann/json.hpp>

#include <map>

namespace vestrel::cli {

std::string report_json_dom(const RunSettings& settings, const ScanState& state, RunOutcome outcome,
                            double seconds) {
    using json = nlohmann::ordered_json;
    json report;
    report["origin"] = settings.origin;
    report["outcome"] = outcome_name(outcome);
    // Truncates toward zero to whole milliseconds rather than rounding: 12.3456 gives 12345.6,
    // cast to 12345, then 12.345.
    report["seconds"] = static_cast<double>(static_cast<long long>(seconds * 1000)) / 1000;
    // The delay alone is written as a string (7 becomes "7"); the other settings keep their own
    // JSON types.
    report["settings"] = {{"threads", settings.threads},
                          {"delay", std::to_string(settings.delay_ms)},
                          {"skip_errors", settings.skip_errors},
                          {"output_duplicates", settings.output_duplicates},
                          {"dry_run", settings.dry_run},
                          {"pause_ms", settings.pause_ms},
                          {"batch", settings.batch}};
    // Atomic counters are read once each with load(); the duplicate and skipped counts are vector
    // sizes, not counters.
    report["counts"] = {{"directories", state.directory_count.load()},
                        {"files", state.file_count.load()},
                        {"duplicates", state.duplicate_list.size()},
                        {"deleted", state.deleted_count.load()},
                        {"failed", state.failed_count.load()},
                        {"unknown", state.unknown_count.load()},
                        {"gone", state.gone_count.load()},
                        {"delete_requests", state.delete_requests.load()},
                        {"skipped_entries", state.skipped_entries.size()}};
    json duplicates = json::array();
    for (std::size_t i = 0; i < state.duplicate_list.size(); ++i) {
        json item;
        item["path"] = state.duplicate_list[i];
        // A path with no matching detail gets only its "path" key, with no digest, kept path or
        // outcome.
        if (i < state.duplicate_details.size()) {
            const DuplicateDetail& d = state.duplicate_details[i];
            item["md5"] = state.duplicate_md5(i);
            item["kept"] = state.kept_path(i);
            item["outcome"] = delete_outcome_name(d.outcome);
            // A request number of 0 is written as null; any other number is written as is.
            item["request"] = d.request == 0 ? json(nullptr) : json(d.request);
            // Only failed, unknown, skipped and gone carry an error text; deleted, planned and
            // pending have none.
            if (d.outcome == DeleteOutcome::failed || d.outcome == DeleteOutcome::unknown ||
                d.outcome == DeleteOutcome::skipped || d.outcome == DeleteOutcome::gone)
                item["error"] = d.failure;
        }
        duplicates.push_back(std::move(item));
    }
    report["duplicates"] = std::move(duplicates);
    // Per group: the copy that stayed, and what became of each other copy, with why.
    json groups = json::array();
    // Maps a kept path to its index in groups, so a group that comes back later is found again.
    // Groups keep the order in which they are first met, not the map's sorted order.
    std::map<std::string, std::size_t> group_of;
    // Bounded by the shorter list, so a path without a detail joins no group.
    for (std::size_t i = 0; i < state.duplicate_details.size() && i < state.duplicate_list.size(); ++i) {
        const DuplicateDetail& d = state.duplicate_details[i];
        const std::string kept = state.kept_path(i);
        // emplace leaves an existing entry alone; added is true only the first time, so the
        // group's md5 comes from its first duplicate.
        auto [slot, added] = group_of.emplace(kept, groups.size());
        if (added)
            groups.push_back({{"md5", state.duplicate_md5(i)},
                              {"stayed", kept},
                              {"went", json::array()},
                              {"gone", json::array()},
                              {"failed", json::array()},
                              {"skipped", json::array()},
                              {"not_sent", json::array()}});
        // The reference is taken after this pass's push_back, so a later growth of groups cannot
        // leave it dangling.
        json& group = groups[slot->second];
        const std::string& path = state.duplicate_list[i];
        // failed and unknown share the "failed" list and keep their outcome name to tell them
        // apart; planned and pending both count as not sent.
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
        case DeleteOutcome::gone:
            group["gone"].push_back(path);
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

} // namespace vestrel::cli
