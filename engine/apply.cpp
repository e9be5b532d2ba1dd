// Carrying out a plan, and the check that its groups still hold: the copy that stays is there with the same
// md5 and size, every copy to delete is there with the same md5, size and fs_id, and no other copy of the
// digest has appeared in the directories the group names. Each directory is listed once, however many of
// the plan's files it holds.
#include "engine/journal.h"
#include "engine/listing_entry.h"
#include "engine/slimming.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace vestrel {

namespace {

// Turns an integer JSON value into its decimal text and passes a string through unchanged, so a
// field the service sends either as a number or as a string compares the same way. Any other type
// (null, float, bool) gives an empty string.
std::string number_text(const nlohmann::json& value) {
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.dump();
    if (value.is_string())
        return value.get<std::string>();
    return {};
}

} // namespace

// Reads a directory page by page and hands each entry to `take` once, keyed by its normalised
// path. It returns false when a page is unreadable, has a nonzero errno or lacks a "list" array,
// or when a stop comes between pages, so callers can tell a partial listing from a full one.
bool SlimmingRun::relist(const std::string& directory,
                         const std::function<void(const RelistedEntry&)>& take) {
    std::string cookies = state_.login_cookies;
    // Keys already handed on, kept across pages. A path repeated on a later page is dropped, and a
    // page that adds nothing new ends the loop, so a service that keeps repeating its last page
    // cannot keep this running.
    std::unordered_set<std::string> seen;
    for (int page = 1;; ++page) {
        ListAnswer read; // classifies the answer; the entries are read below with their own rules
        const HttpResponse fetched = fetch_list_page(directory, page, cookies, read);
        const std::string& response = fetched.text;
        auto doc = nlohmann::json::parse(response, nullptr, false);
        long long number = -1;
        if (!answer_errno(response, number) || number != 0 || !doc.contains("list") ||
            !doc["list"].is_array())
            return false;
        std::size_t added = 0;
        for (const auto& item : doc["list"]) {
            if (!item.is_object() || !item.contains("path") || !item["path"].is_string())
                continue;
            RelistedEntry entry;
            entry.path = item["path"].get<std::string>();
            entry.key = normalise_path(entry.path);
            // Keys are normalised, so two spellings of one path count as a single entry.
            if (!seen.insert(entry.key).second)
                continue;
            ++added;
            if (item.contains("isdir"))
                entry.isdir = number_text(item["isdir"]);
            if (item.contains("md5") && item["md5"].is_string())
                entry.md5 = item["md5"].get<std::string>();
            if (item.contains("fs_id"))
                entry.fs_id = number_text(item["fs_id"]);
            // Tells a missing size from a present one; relist_entries turns a missing size into
            // -1.
            entry.has_size = item.contains("size");
            if (entry.has_size)
                entry.size = number_text(item["size"]);
            take(entry);
        }
        // A short page is the last one. For example, with a page size of 100, a page of 37 entries
        // ends the listing and returns true.
        if (doc["list"].size() < static_cast<std::size_t>(list_page_size) || added == 0)
            return true;
        // A stop is seen only between pages. A stopped listing returns false and so counts as not
        // listed.
        if (stopping_.load())
            return false;
    }
}

// Keeps only the entries classify_entry judges to be files, keyed by normalised path, with size -1
// when the listing gave none.
bool SlimmingRun::relist_entries(const std::string& directory,
                                 std::unordered_map<std::string, ListedFile>& files) {
    return relist(directory, [&](const RelistedEntry& entry) {
        EntryVerdict verdict = classify_entry(directory, {entry.isdir, entry.md5, entry.path});
        if (verdict.kind != EntryKind::file)
            return;
        ListedFile file;
        file.path = entry.path;
        file.md5 = entry.md5;
        file.size = entry.has_size ? entry_size(entry.size) : -1;
        file.fs_id = entry.fs_id;
        files.emplace(entry.key, std::move(file));
    });
}

// Returns one reason per plan group, empty when the group still holds. Copies in `done` are not
// checked. A copy in `maybe_done` that is no longer listed goes into `gone` instead of failing its
// group.
std::vector<std::string> SlimmingRun::verify_plan(const Plan& plan, const std::set<std::string>& done,
                                                  const std::set<std::string>& maybe_done,
                                                  std::set<std::string>* gone) {
    // The directories the plan names, each listed once.
    std::map<std::string, bool> directories;
    for (const auto& group : plan.groups) {
        // Each value starts false and becomes true only when that directory's listing succeeds.
        // Being a map, it lists each directory once and in path order.
        directories.emplace(parent_directory(group.keep.path), false);
        for (const auto& entry : group.remove)
            directories.emplace(parent_directory(entry.path), false);
    }
    std::unordered_map<std::string, ListedFile> files;
    std::map<std::string, std::vector<std::string>> by_md5; // normalised paths listed, per digest
    for (auto& [directory, listed] : directories) {
        // After a stop, the directories not yet listed stay false, so their groups get the "could
        // not be listed" reason.
        if (stopping_.load())
            break;
        std::unordered_map<std::string, ListedFile> found;
        listed = relist_entries(directory, found);
        for (auto& [key, file] : found) {
            by_md5[file.md5].push_back(key);
            files.emplace(key, std::move(file));
        }
    }

    // What was listed, for the front end's counts.
    state_.directory_count.store(directories.size());
    state_.file_count.store(files.size());
    std::vector<std::string> reasons(plan.groups.size());
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
        const PlanGroup& group = plan.groups[g];
        std::string& why = reasons[g];
        auto check = [&](const PlanEntry& entry, bool kept) {
            // Only the first reason found for a group is kept.
            if (!why.empty())
                return;
            std::string directory = parent_directory(entry.path);
            // Every entry's directory was inserted above, so this lookup never adds a new key.
            if (!directories[directory]) {
                why = "directory " + directory + " could not be listed";
                return;
            }
            auto found = files.find(normalise_path(entry.path));
            const char* role = kept ? "the kept copy " : "the copy to delete ";
            if (found == files.end()) {
                // A delete of an earlier apply whose answer was lost has gone through.
                if (!kept && gone != nullptr && maybe_done.count(journal_key(entry.path, entry.fs_id)) != 0) {
                    gone->insert(journal_key(entry.path, entry.fs_id));
                    return;
                }
                why = role + entry.path + " is gone";
                return;
            }
            const ListedFile& now = found->second;
            // An entry size below zero means the plan has no size for that copy, and the size test
            // then passes. The group size is compared only when both sizes are known. For example,
            // with entry size -1, group size 2048 and a listed size of 1024, the copy has other
            // content.
            if (now.md5 != group.md5 || now.size != (entry.size >= 0 ? entry.size : now.size) ||
                (group.size >= 0 && now.size >= 0 && now.size != group.size))
                why = role + entry.path + " has other content now";
            else if (!kept && !entry.fs_id.empty() && now.fs_id != entry.fs_id)
                why = role + entry.path + " is another file now (fs_id " + now.fs_id + ")";
        };
        check(group.keep, true);
        // Holds every path the group names, including ones recorded as done, so the new-copy check
        // below does not flag the group's own files.
        std::set<std::string> named{normalise_path(group.keep.path)};
        for (const auto& entry : group.remove) {
            std::string key = normalise_path(entry.path);
            named.insert(key);
            // Copies the journal records as deleted are expected to be gone and are not checked.
            if (done.count(journal_key(entry.path, entry.fs_id)) == 0)
                check(entry, false);
        }
        // A copy the plan does not know of has appeared: the user has not decided about this group.
        if (why.empty())
            for (const auto& key : by_md5[group.md5])
                if (named.count(key) == 0) {
                    why = "a new copy " + files[key].path + " has appeared";
                    break;
                }
    }
    return reasons;
}

// Checks the run's own duplicates as a plan before deleting. Every deletion of a failing group is
// marked skipped, and skipped ones are moved after the rest.
void SlimmingRun::verify_duplicates() {
    Plan plan = make_plan(state_, options_.origin, {});
    // The check lists directories again; the counts stay the walk's.
    const std::size_t directories = state_.directory_count.load(), files = state_.file_count.load();
    std::vector<std::string> reasons = verify_plan(plan);
    state_.directory_count.store(directories);
    state_.file_count.store(files);
    // Numbers each distinct kept copy in order of first appearance; that number is used as the
    // index into `reasons`.
    std::map<std::size_t, std::size_t> group_of;
    for (const auto& detail : state_.duplicate_details)
        group_of.emplace(detail.kept, group_of.size());
    for (auto& detail : state_.duplicate_details) {
        const std::string& why = reasons[group_of[detail.kept]];
        if (!why.empty()) {
            detail.outcome = DeleteOutcome::skipped;
            detail.failure = why;
        }
    }
    // The deletion stage sends the first entries; the skipped ones go after them, in their order.
    std::vector<std::size_t> order(state_.duplicate_list.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // stable_partition keeps the order within each part. For example, outcomes [pending, skipped,
    // pending] give the order [0, 2, 1].
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
        return state_.duplicate_details[i].outcome != DeleteOutcome::skipped;
    });
    std::vector<DuplicateDetail> details;
    for (std::size_t i : order)
        details.push_back(state_.duplicate_details[i]);
    // Both lists are permuted by the same order, so index i in each still names the same deletion.
    state_.duplicate_list.reorder(order);
    state_.duplicate_details.swap(details);
}

RunOutcome SlimmingRun::apply_plan(const Plan& plan, int thread_count, const std::set<std::string>& done,
                                   const std::set<std::string>& maybe_done) {
    const std::size_t n = prepare_run_thread(thread_count);
    auto finish = [&](RunOutcome outcome) { return finish_run(outcome); };
    view_.move_loading_mark(42);
    view_.show_mark(Stage::initialise);
    fetch_token();
    // Without a stored token, nothing is verified or sent.
    if (state_.token_state.load() != TokenState::stored)
        return finish(RunOutcome::token_failed);
    view_.append_log(">>参数获取成功\r\n");
    return finish(carry_out_plan(plan, n, true, done, maybe_done));
}

// With `verify` false, every reason stays empty and only the journal's `done` set causes skips.
RunOutcome SlimmingRun::carry_out_plan(const Plan& plan, std::size_t n, bool verify,
                                       const std::set<std::string>& done,
                                       const std::set<std::string>& maybe_done) {
    std::set<std::string> gone;
    std::vector<std::string> reasons(plan.groups.size());
    if (verify)
        reasons = verify_plan(plan, done, maybe_done, &gone);
    // A stop during verification returns before the lists are cleared.
    if (stopping_.load())
        return RunOutcome::stopped;
    // The plan's deletions take the place of any the lists hold (a run's finder's, which it replaces).
    state_.duplicate_list.clear();
    state_.duplicate_details.clear();
    std::vector<std::string> skipped_list;
    std::vector<DuplicateDetail> skipped_details;
    for (std::size_t g = 0; g < plan.groups.size(); ++g) {
        const PlanGroup& group = plan.groups[g];
        if (!reasons[g].empty())
            view_.append_log(">>>skipped the group of " + group.keep.path + ": " + reasons[g] + "\r\n");
        // The plan's files stand in the file list, where the report and the journal read each
        // deletion's md5 and kept copy.
        auto record = [&](const PlanEntry& entry) {
            std::lock_guard<std::mutex> lock(state_.scan_lock);
            state_.file_list.push_back(
                {group.md5, entry.path, {}, entry.fs_id, entry.size, entry.server_mtime});
            return state_.file_list.size() - 1;
        };
        const std::size_t kept = record(group.keep);
        for (const auto& entry : group.remove) {
            DuplicateDetail detail{record(entry), kept, DeleteOutcome::pending, {}};
            // Order of precedence: recorded as done, then confirmed gone after a lost answer, then
            // the group's reason.
            if (done.count(journal_key(entry.path, entry.fs_id)) != 0) {
                detail.outcome = DeleteOutcome::skipped;
                detail.failure = "the journal records it deleted";
            } else if (gone.count(journal_key(entry.path, entry.fs_id)) != 0) {
                detail.outcome = DeleteOutcome::skipped;
                detail.failure = "the journal records its answer lost, and it is gone";
            } else if (!reasons[g].empty()) {
                detail.outcome = DeleteOutcome::skipped;
                detail.failure = reasons[g];
            }
            // Skipped deletions are set aside and appended after the sendable ones.
            if (detail.outcome == DeleteOutcome::skipped) {
                skipped_list.push_back(entry.path);
                skipped_details.push_back(std::move(detail));
            } else {
                state_.duplicate_list.push_back(entry.path);
                state_.duplicate_details.push_back(std::move(detail));
            }
        }
    }
    // Only the first to_send_ entries are sent. For example, with 5 deletions of which 2 are
    // skipped, to_send_ is 3, the skipped ones sit at indices 3 and 4, duplicate_count is 5 and
    // the label shows 3.
    to_send_ = state_.duplicate_list.size();
    for (std::size_t i = 0; i < skipped_list.size(); ++i) {
        state_.duplicate_list.push_back(std::move(skipped_list[i]));
        state_.duplicate_details.push_back(std::move(skipped_details[i]));
    }
    state_.duplicate_count.store(state_.duplicate_list.size());
    view_.set_duplicate_label("重复数目: " + std::to_string(to_send_));
    // The gate can hold the run before the journal begins, so nothing is deleted or journalled.
    if (options_.before_deleting && !options_.before_deleting())
        return RunOutcome::held;
    if (options_.journal != nullptr)
        options_.journal->begin(plan);
    view_.append_log(">>开始删除文件\r\n");
    view_.append_output("\r\n[文件删除]\r\n");
    // On a stop, the totals and the done mark are not shown.
    if (!deletion_stage(n))
        return RunOutcome::stopped;
    log_deletion_totals();
    view_.append_log(">>程序运行完毕\r\n");
    view_.show_mark(Stage::done);
    view_.hide_loading_mark();
    return RunOutcome::finished;
}

} // namespace vestrel
