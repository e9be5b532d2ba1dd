// The listing workers: one directory each, page by page, its entries recorded as files or directories.
#include "engine/slimming.h"

#include "engine/listing_entry.h"
#include "engine/slimming_internal.h"

#include <algorithm>

namespace vestrel {

using namespace slimming_detail;

bool SlimmingRun::list_root() {
    {
        std::lock_guard<std::mutex> lock(state_.scan_lock);
        const std::string key = normalise_path(options_.root);
        mark_recorded(state_.file_list.directories().intern(key, options_.root));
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
        slot_state.store(SlotState::idle);
        return;
    }
    for (;;) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(state_.scan_lock);
            if (static_cast<std::size_t>(job) <= state_.directory_list.size())
                path = state_.directory_list[static_cast<std::size_t>(job) - 1];
        }
        std::string cookies = state_.login_cookies;
        list_directory(path, cookies, false, nullptr);
        // Without a pause to pace the dispatch, the worker goes on with the next recorded directory itself
        // instead of waiting for the run thread to hand it over: that hand-over was two thread wake-ups on
        // every request's path.
        if (options_.pause_ms > 0 || stopping_.load() || listing_stops() || quit_requested())
            break;
        job = claim_directory();
        if (job == 0)
            break;
        state_.slots.job(static_cast<std::size_t>(slot)).store(job);
        if (options_.on_dispatch)
            options_.on_dispatch(slot, true);
        // Directories waiting while a slot is free go to it through the run thread. A slot freed after this
        // look wakes the run thread itself.
        if (static_cast<std::size_t>(state_.dispatched_count.load()) < state_.directory_count.load() &&
            first_idle_slot() != 0)
            signal_change();
    }
    slot_state.store(SlotState::idle);
}

HttpResponse SlimmingRun::fetch_list_page(const std::string& path, int page, std::string& cookies,
                                          ListAnswer& answer) {
    int pause_ms = options_.list_retry_pause_ms;
    for (int attempt = 0;; ++attempt) {
        // A Retry-After the service gave holds every list request of the run.
        if (!list_pacer_.wait_turn()) {
            answer = ListAnswer();
            HttpResponse stopped;
            stopped.error = HttpError::no_response;
            stopped.status = std::string(http_error_no_response);
            return stopped;
        }
        HttpResponse response = send(list_url(options_.origin, path, page), HttpMethod::get, {}, &cookies);
        // Read once, for its kind and then for its entries. A body that broke off is read as nothing: half
        // a listing must not pass for the directory's last page.
        if (response.body_cut) {
            response.text.clear();
            response.status = "the answer broke off after " + response.status;
        }
        answer = response.text.empty() ? ListAnswer() : read_list_answer(response.text);
        AnswerKind kind = classify_read_answer(response.text, response.status, answer.has_errno,
                                               answer.errno_number, [&] { return answer.is_object; });
        if (kind == AnswerKind::throttled)
            obey_retry_after(response, list_pacer_, "list");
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
        ListAnswer answer;
        const HttpResponse fetched = fetch_list_page(path, page, cookies, answer);
        const std::string& response = fetched.text;
        if (page == 1 && first_status != nullptr)
            *first_status = fetched.status;
        process_messages();
        ListingPage result = record_listing(answer, response, path, &seen, fetched.status);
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
    state_.listing_error.store(true);
    state_.listing_errors.push_back(line);
    view_.append_log(line + "\r\n");
}

bool SlimmingRun::mark_recorded(std::uint32_t directory) {
    if (directory >= recorded_directories_.size())
        recorded_directories_.resize(static_cast<std::size_t>(directory) + 1, 0);
    if (recorded_directories_[directory] != 0)
        return false;
    recorded_directories_[directory] = 1;
    return true;
}

ListingPage SlimmingRun::parse_listing(const std::string& response, const std::string& directory,
                                       std::unordered_set<std::string>* seen, const std::string& status) {
    return record_listing(read_list_answer(response), response, directory, seen, status);
}

// A look at the thread's messages is a call to the window system (under Wine, a round trip to its server,
// which every thread shares): a page's entries take them every so many entries, besides the look after each
// page's request, instead of one per entry.
constexpr std::size_t entries_between_message_handling = 16;

ListingPage SlimmingRun::record_listing(const ListAnswer& answer, const std::string& response,
                                        const std::string& directory, std::unordered_set<std::string>* seen,
                                        const std::string& status) {
    ListingPage page;
    const std::string where = " " + printable_path(directory);
    if (!answer.readable) {
        std::string why = response.empty() && !status.empty() ? " (" + status + ")" : std::string();
        log_listing_error(">>>解析文件错误." + where + why);
        return page;
    }
    if (answer.errno_text != "0") {
        log_listing_error(">>>请求提交错误. 错误参考→" + cut_answer(response) + where);
        return page;
    }
    page.ok = true;
    page.size = answer.count;
    const std::string directory_key = normalise_path(directory);

    // The page's entries in its order, recorded together under one hold of the lock.
    struct Found {
        EntryKind kind;
        const ListItem* item;
        std::string key;
        std::size_t position;
    };
    std::vector<Found> found;
    found.reserve(answer.items.size());
    for (std::size_t i = 0; i < answer.items.size(); ++i) {
        if (stopping_.load())
            break;
        if ((i + 1) % entries_between_message_handling == 0)
            process_messages();
        const ListItem& item = answer.items[i];
        EntryVerdict verdict = classify_entry(directory, {item.isdir, item.md5, item.path});
        std::string key = normalise_path(item.path);
        if (verdict.kind == EntryKind::skipped) {
            // Neither a file nor a directory the service vouches for: never listed, never deleted.
            std::string line = printable_path(item.path) + ": " + verdict.reason;
            std::lock_guard<std::mutex> lock(state_.scan_lock);
            state_.skipped_entries.push_back(line);
            view_.append_log(">>>跳过条目. " + line + "\r\n");
        } else if (seen == nullptr || seen->insert(key).second) {
            ++page.added;
            // The entry's place in the directory's listing, over all its pages.
            const std::size_t position = seen != nullptr ? seen->size() - 1 : i;
            found.push_back({verdict.kind, &item,
                             verdict.kind == EntryKind::file ? std::string() : std::move(key), position});
        }
        pause(options_.pause_ms);
    }
    if (found.empty())
        return page;

    std::lock_guard<std::mutex> lock(state_.scan_lock);
    DirectoryTable& directories = state_.file_list.directories();
    const std::uint32_t listed = directories.intern(directory_key, directory);
    for (auto& entry : found) {
        const ListItem& item = *entry.item;
        if (entry.kind == EntryKind::file) {
            state_.file_list.append(item.md5, item.path, item.fs_id, entry_size(item.size),
                                    entry_size(item.server_mtime), listed,
                                    static_cast<std::uint32_t>(entry.position));
            continue;
        }
        const std::uint32_t child = directories.intern(entry.key, item.path);
        directories.children(listed).push_back(child);
        // Each directory is listed once, however often and in whatever spelling listings name it.
        if (mark_recorded(child)) {
            state_.directory_list.push_back(item.path);
            state_.directory_count.store(state_.directory_list.size());
        }
    }
    state_.file_count.store(state_.file_list.size());
    return page;
}

} // namespace vestrel
