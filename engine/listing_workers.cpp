// The listing workers: one directory each, page by page, its entries recorded as files or directories.
#include "engine/slimming.h"

#include "engine/listing_entry.h"
#include "engine/slimming_internal.h"
#include "script/json_object.h"

#include <algorithm>

namespace vestrel {

using namespace slimming_detail;

bool SlimmingRun::list_root() {
    {
        std::lock_guard<std::mutex> lock(state_.scan_lock);
        recorded_directories_.insert(normalise_path(options_.root));
    }
    root_status_.clear();
    std::string status;
    list_directory(options_.root, state_.login_cookies, true, &status);
    root_status_ = status;
    return !root_failed_;
}

void SlimmingRun::list_worker(int slot) {
    if (slot == 0) {
        view_.append_log(">>多线程出现异常");
        return;
    }
    auto& slot_state = state_.slots.state(static_cast<std::size_t>(slot));
    std::int32_t job = state_.slots.job(static_cast<std::size_t>(slot)).load();
    if (job <= 0) {
        slot_state.store(listing_idle);
        return;
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(state_.scan_lock);
        if (static_cast<std::size_t>(job) <= state_.directory_list.size())
            path = state_.directory_list[static_cast<std::size_t>(job) - 1];
    }
    std::string cookies = state_.login_cookies;
    list_directory(path, cookies, false, nullptr);
    slot_state.store(listing_idle);
}

std::string SlimmingRun::fetch_list_page(const std::string& path, int page, std::string& cookies,
                                         std::string& status) {
    int pause_ms = options_.list_retry_pause_ms;
    for (int attempt = 0;; ++attempt) {
        status.clear();
        std::string response = send(list_url(options_.origin, path, page), method_get, {}, &cookies, status);
        AnswerKind kind = classify_answer(response, status);
        // Only a failure in transit or "busy" is tried again: another errno is an answer the service meant.
        bool again = kind == AnswerKind::transient || kind == AnswerKind::throttled;
        if (!again || attempt >= options_.list_retries || stopping_.load() || quit_requested())
            return response;
        if (pause_ms > 0)
            pump_wait(pause_ms, 1, 0);
        pause_ms *= 2;
        if (stopping_.load() || quit_requested())
            return response;
    }
}

// Lists every page of one directory: page 2, 3, ... follow while a page is full.
void SlimmingRun::list_directory(const std::string& path, std::string& cookies, bool is_root,
                                 std::string* first_status) {
    std::unordered_set<std::string> seen;
    if (is_root)
        root_failed_ = false;
    for (int page = 1;; ++page) {
        std::string status;
        std::string response = fetch_list_page(path, page, cookies, status);
        if (page == 1 && first_status != nullptr)
            *first_status = status;
        process_messages();
        ListingPage result = parse_listing(response, path, &seen, status);
        if (is_root && page == 1 && !result.ok) {
            // The root's failure ends the run: say why, with the answer's errno when it gave one.
            long long number = 0;
            if (first_status != nullptr && answer_errno(response, number))
                *first_status = "errno " + std::to_string(number);
            root_failed_ = true;
            return;
        }
        // A full page that held nothing new means the listing repeats itself: going on would never end.
        if (!result.ok || result.size < static_cast<std::size_t>(list_page_size) || result.added == 0)
            return;
        if (stopping_.load() || quit_requested())
            return;
    }
}

void SlimmingRun::log_listing_error(const std::string& line) {
    std::lock_guard<std::mutex> lock(state_.scan_lock);
    state_.listing_error.store(1);
    state_.listing_errors.push_back(line);
    view_.append_log(line + "\r\n");
}

ListingPage SlimmingRun::parse_listing(const std::string& response, const std::string& directory,
                                       std::unordered_set<std::string>* seen, const std::string& status) {
    ListingPage page;
    JsonObject json;
    const std::string where = " " + printable_path(directory);
    if (!json.parse(response)) {
        std::string why = response.empty() && !status.empty() ? " (" + status + ")" : std::string();
        log_listing_error(">>>解析文件错误." + where + why);
        return page;
    }
    if (json.get_text("errno") != "0") {
        log_listing_error(">>>请求提交错误. 错误参考→" + cut_answer(response) + where);
        return page;
    }
    page.ok = true;
    page.size = static_cast<std::size_t>(std::max(json.get_count("list"), 0));
    const std::string directory_key = normalise_path(directory);
    for (std::size_t i = 0;; ++i) {
        const std::string prefix = "list[" + std::to_string(i) + "].";
        if (json.get_text(prefix + "unlist").empty())
            break;
        if (stopping_.load())
            break;
        process_messages();
        std::string md5 = json.get_text(prefix + "md5");
        std::string entry_path = json.get_text(prefix + "path");
        std::string isdir = json.get_text(prefix + "isdir");
        EntryVerdict verdict = classify_entry(directory, {isdir, md5, entry_path});
        std::string key = normalise_path(entry_path);
        if (verdict.kind == EntryKind::skipped) {
            // Neither a file nor a directory the service vouches for: never listed, never deleted.
            std::string line = printable_path(entry_path) + ": " + verdict.reason;
            std::lock_guard<std::mutex> lock(state_.scan_lock);
            state_.skipped_entries.push_back(line);
            view_.append_log(">>>跳过条目. " + line + "\r\n");
        } else if (seen == nullptr || seen->insert(key).second) {
            ++page.added;
            // The entry's place in the directory's listing, over all its pages.
            const std::size_t position = seen != nullptr ? seen->size() - 1 : i;
            if (verdict.kind == EntryKind::file) {
                FileEntry entry{std::move(md5),
                                std::move(entry_path),
                                json.get_text(prefix + "server_filename"),
                                json.get_text(prefix + "fs_id"),
                                entry_size(json.get_text(prefix + "size")),
                                entry_size(json.get_text(prefix + "server_mtime")),
                                directory_key,
                                position};
                std::lock_guard<std::mutex> lock(state_.scan_lock);
                state_.file_list.push_back(std::move(entry));
                state_.file_count.store(state_.file_list.size());
            } else {
                std::lock_guard<std::mutex> lock(state_.scan_lock);
                state_.directory_children[directory_key].push_back(key);
                // Each directory is listed once, however often and in whatever spelling listings name it.
                if (recorded_directories_.insert(key).second) {
                    state_.directory_list.push_back(std::move(entry_path));
                    state_.directory_count.store(state_.directory_list.size());
                }
            }
        }
        pause(options_.pause_ms);
    }
    return page;
}

} // namespace vestrel
