// The deletion workers: delete requests of one or more paths each, tried again while the service says "too
// fast", the answer read path by path, and the look at the end for the deletes whose answer was lost.
#include "engine/slimming.h"

#include "engine/listing_entry.h"
#include "engine/logid.h"
#include "engine/slimming_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>

namespace vestrel {

using namespace slimming_detail;

void SlimmingRun::delete_worker(int slot) {
    auto& slot_state = state_.slots.state(static_cast<std::size_t>(slot));
    const auto s = static_cast<std::size_t>(slot);
    if (s < slot_batches_.size()) {
        const auto [first, end] = slot_batches_[s];
        delete_files(first, std::min(end, state_.duplicate_list.size()));
    }
    slot_state.store(SlotState::idle);
}

void SlimmingRun::delete_files(std::size_t first, std::size_t end) {
    if (first >= end)
        return;
    if (options_.dry_run) {
        for (std::size_t i = first; i < end && i < state_.duplicate_details.size(); ++i)
            state_.duplicate_details[i].outcome = DeleteOutcome::planned;
        return;
    }
    std::vector<std::string> paths;
    paths.reserve(end - first);
    for (std::size_t i = first; i < end; ++i)
        paths.push_back(state_.duplicate_list[i]);
    send_deletes(paths, [&](std::size_t i, const PathResult& result) { settle_delete(first + i, result); });
}

void SlimmingRun::settle_delete(std::size_t index, const PathResult& result) {
    const std::string path = state_.duplicate_list[index];
    DuplicateDetail* detail =
        index < state_.duplicate_details.size() ? &state_.duplicate_details[index] : nullptr;
    if (options_.journal != nullptr)
        options_.journal->record(path,
                                 detail != nullptr ? state_.file_list.fs_id(detail->entry) : std::string(),
                                 detail != nullptr ? state_.duplicate_md5(index) : std::string(),
                                 detail != nullptr ? state_.kept_path(index) : std::string(), result.outcome,
                                 result.failure, result.request);
    if (options_.stop_after_deletes > 0 && sent_.fetch_add(1) + 1 >= options_.stop_after_deletes)
        request_stop();
    switch (result.outcome) {
    case DeleteOutcome::deleted:
        state_.deleted_count.fetch_add(1);
        view_.append_output("删除文件+1\r\n");
        break;
    case DeleteOutcome::failed:
        state_.failed_count.fetch_add(1);
        break;
    case DeleteOutcome::unknown:
        state_.unknown_count.fetch_add(1);
        break;
    case DeleteOutcome::gone:
        state_.gone_count.fetch_add(1);
        break;
    default:
        break;
    }
    if (detail != nullptr) {
        detail->outcome = result.outcome;
        detail->failure = result.outcome == DeleteOutcome::deleted ? std::string() : result.failure;
        detail->request = result.request;
    }
}

void SlimmingRun::halve_batch(std::size_t refused) {
    std::lock_guard<std::mutex> lock(batch_lock_);
    const int halved = std::max(1, static_cast<int>(refused / 2));
    if (batch_size_.load() <= halved)
        return; // another request met the same refusal first
    batch_size_.store(halved);
    view_.append_log(">>>the service refused " + std::to_string(refused) +
                     " paths in one delete request (errno 2): at most " + std::to_string(halved) +
                     " per request from now on\r\n");
}

bool SlimmingRun::obey_retry_after(const HttpResponse& answer, Pacer& pacer, const char* requests) {
    const int http = http_status_number(answer.status);
    if (http != 429 && http != 503)
        return false;
    const std::optional<std::string> value = answer.header("Retry-After");
    if (!value)
        return false;
    const std::optional<int> wait = retry_after_ms(*value, std::chrono::system_clock::now());
    if (!wait) {
        view_.append_log(">>>" + answer.status + " with Retry-After \"" + cut_answer(*value) +
                         "\": unreadable or longer than 10 minutes, the usual back-off instead\r\n");
        return false;
    }
    if (pacer.hold(*wait)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", *wait / 1000.0);
        view_.append_log(">>>" + answer.status + " with Retry-After " + *value + ": the next " + requests +
                         " request waits " + seconds + " s\r\n");
    }
    return true;
}

void SlimmingRun::send_deletes(const std::vector<std::string>& paths,
                               const std::function<void(std::size_t, const PathResult&)>& settled) {
    // A request's paths, by their position in `paths`; maybe_done: an earlier request that held them may
    // have been carried out although its answer did not say so (a server fault, a partial answer).
    struct Work {
        std::vector<std::size_t> at;
        bool maybe_done = false;
    };
    std::deque<Work> work;
    // Queues `at` at the front, cut to the batch size, in order.
    auto queue_front = [&](const std::vector<std::size_t>& at, bool maybe_done, std::size_t size) {
        std::vector<Work> parts;
        for (std::size_t i = 0; i < at.size(); i += size)
            parts.push_back({std::vector<std::size_t>(
                                 at.begin() + static_cast<std::ptrdiff_t>(i),
                                 at.begin() + static_cast<std::ptrdiff_t>(std::min(at.size(), i + size))),
                             maybe_done});
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            work.push_front(std::move(*it));
    };
    {
        std::vector<std::size_t> all(paths.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        queue_front(all, false, static_cast<std::size_t>(batch_size()));
    }
    while (!work.empty()) {
        Work job = std::move(work.front());
        work.pop_front();
        const auto limit = static_cast<std::size_t>(batch_size());
        if (job.at.size() > limit) { // the batch size was halved since this was cut
            queue_front(job.at, job.maybe_done, limit);
            continue;
        }
        std::vector<std::string> batch;
        for (std::size_t i : job.at)
            batch.push_back(paths[i]);
        bool maybe_done = job.maybe_done;
        std::string failure;
        std::uint32_t request = 0;
        auto settle_all = [&](DeleteOutcome outcome) {
            for (std::size_t i : job.at)
                settled(i, {outcome, failure, request});
        };
        auto unsure = [&](DeleteOutcome outcome) { return maybe_done ? DeleteOutcome::unknown : outcome; };
        // Nothing of this request can be decided now: the rest of it goes again in two halves.
        auto split = [&] { queue_front(job.at, maybe_done, (job.at.size() + 1) / 2); };
        for (int attempt = 1;; ++attempt) {
            if (!pacer_.wait_turn()) {
                // A stop: what was not sent stays pending for good.
                settle_all(unsure(DeleteOutcome::pending));
                for (const Work& rest : work)
                    for (std::size_t i : rest.at)
                        settled(i,
                                {rest.maybe_done ? DeleteOutcome::unknown : DeleteOutcome::pending, {}, 0});
                return;
            }
            request = state_.delete_requests.fetch_add(1) + 1;
            std::string cookies = state_.login_cookies;
            const HttpResponse answer = send(delete_url(options_.origin, state_.page_token, make_logid()),
                                             HttpMethod::post, delete_body(batch), &cookies);
            const std::string& response = answer.text;
            failure = delete_failure_text(answer.body_cut ? std::string_view() : response,
                                          answer.body_cut ? "the answer broke off after " + answer.status
                                                          : answer.status);
            if (answer_lost(answer)) {
                // The request went out and its answer was lost: the end of the stage looks again.
                settle_all(DeleteOutcome::unknown);
                break;
            }
            const AnswerKind kind = classify_answer(response, answer.status);
            if (kind == AnswerKind::throttled || kind == AnswerKind::transient) {
                if (kind == AnswerKind::throttled) {
                    pacer_.throttled();
                    obey_retry_after(answer, pacer_, "delete");
                } else if (http_status_number(answer.status) >= 500) {
                    maybe_done = true; // a server fault may come after the work
                }
                if (attempt >= options_.delete_tries || !pacer_.sleep(pacer_.retry_pause_ms(attempt))) {
                    settle_all(unsure(DeleteOutcome::failed));
                    break;
                }
                continue;
            }
            const BatchAnswer read = read_batch_answer(response, batch);
            if (read.all_done) {
                pacer_.accepted();
                failure.clear();
                settle_all(DeleteOutcome::deleted);
                break;
            }
            if (read.malformed) {
                // The answer speaks of paths this request did not carry: it cannot be trusted for any of
                // them. The end of the stage lists their directories again.
                failure = "a malformed answer: " + cut_answer(response);
                settle_all(DeleteOutcome::unknown);
                break;
            }
            bool named_any = false;
            for (const auto& e : read.named)
                named_any = named_any || e.has_value();
            if (read.read && read.errno_number == errno_bad_parameter && !named_any && job.at.size() > 1) {
                halve_batch(job.at.size()); // refused whole: nothing was deleted
                queue_front(job.at, maybe_done, static_cast<std::size_t>(batch_size()));
                break;
            }
            // Path by path: what the answer names as done or as not there is decided; the rest is not.
            std::vector<std::size_t> rest;
            for (std::size_t k = 0; k < job.at.size(); ++k) {
                const std::optional<long long>& e = read.named[k];
                if (e && read.errno_number == 0 && *e == 0)
                    settled(job.at[k], {DeleteOutcome::deleted, {}, request});
                else if (e && is_no_such_file(*e))
                    settled(job.at[k], {unsure(DeleteOutcome::gone), "errno " + std::to_string(*e), request});
                else
                    rest.push_back(k);
            }
            if (rest.empty())
                break;
            // An errno 0 that names some paths has perhaps deleted the others.
            const bool rest_maybe_done = maybe_done || (read.read && read.errno_number == 0);
            if (rest.size() < job.at.size()) {
                std::vector<std::size_t> again;
                for (std::size_t k : rest)
                    again.push_back(job.at[k]);
                queue_front(again, rest_maybe_done, static_cast<std::size_t>(batch_size()));
                break;
            }
            if (job.at.size() > 1) {
                maybe_done = rest_maybe_done;
                split();
                break;
            }
            // One path, and the answer decided nothing of it: the service's word on it stands.
            const std::optional<long long>& e = read.named[0];
            if (e)
                failure = "errno " + std::to_string(*e);
            if (!e && read.read && is_no_such_file(read.errno_number))
                settle_all(unsure(DeleteOutcome::gone));
            else
                settle_all(rest_maybe_done ? DeleteOutcome::unknown : DeleteOutcome::failed);
            break;
        }
    }
}

bool SlimmingRun::relist_files(const std::string& directory, std::unordered_set<std::string>& files) {
    return relist(directory, [&](const RelistedEntry& entry) { files.insert(entry.key); });
}

void SlimmingRun::resolve_unknown_deletes() {
    if (state_.unknown_count.load() == 0)
        return;
    std::map<std::string, std::vector<std::size_t>> by_directory;
    for (std::size_t i = 0; i < state_.duplicate_details.size(); ++i)
        if (state_.duplicate_details[i].outcome == DeleteOutcome::unknown)
            by_directory[parent_directory(state_.duplicate_list[i])].push_back(i);
    std::vector<std::size_t> still_there;
    for (const auto& [directory, indices] : by_directory) {
        if (stopping_.load())
            return;
        std::unordered_set<std::string> present;
        if (!relist_files(directory, present))
            continue; // still unknown
        for (std::size_t i : indices) {
            const DuplicateDetail& detail = state_.duplicate_details[i];
            state_.unknown_count.fetch_sub(1);
            if (present.count(normalise_path(state_.duplicate_list[i])) != 0)
                still_there.push_back(i);
            else
                settle_delete(i, {DeleteOutcome::deleted, {}, detail.request});
        }
    }
    // Still there: one more try, and a lost answer now counts as a failure.
    std::vector<std::string> paths;
    for (std::size_t i : still_there)
        paths.push_back(state_.duplicate_list[i]);
    send_deletes(paths, [&](std::size_t k, const PathResult& result) {
        PathResult last = result;
        if (last.outcome == DeleteOutcome::unknown || last.outcome == DeleteOutcome::pending)
            last.outcome = DeleteOutcome::failed;
        settle_delete(still_there[k], last);
    });
}

} // namespace vestrel
