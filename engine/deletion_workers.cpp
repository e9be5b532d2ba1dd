// The deletion workers: one delete request each, tried again while the service says "too fast", and the
// look at the end for the deletes whose answer was lost.
#include "engine/slimming.h"

#include "engine/listing_entry.h"
#include "engine/logid.h"
#include "engine/slimming_internal.h"

#include <nlohmann/json.hpp>

#include <map>

namespace vestrel {

using namespace slimming_detail;

void SlimmingRun::delete_worker(int slot) {
    auto& slot_state = state_.slots.state(static_cast<std::size_t>(slot));
    std::int32_t job = state_.slots.job(static_cast<std::size_t>(slot)).load();
    if (job > 0 && static_cast<std::size_t>(job) <= state_.duplicate_list.size())
        delete_file(static_cast<std::size_t>(job) - 1);
    slot_state.store(SlotState::idle);
}

void SlimmingRun::delete_file(std::size_t index) {
    const std::string path = state_.duplicate_list[index];
    DuplicateDetail* detail =
        index < state_.duplicate_details.size() ? &state_.duplicate_details[index] : nullptr;
    if (options_.dry_run) {
        if (detail != nullptr)
            detail->outcome = DeleteOutcome::planned;
        return;
    }
    std::string failure;
    DeleteOutcome outcome = send_delete(path, failure);
    if (options_.journal != nullptr)
        options_.journal->record(path, detail != nullptr ? state_.duplicate_md5(index) : std::string(),
                                 detail != nullptr ? state_.kept_path(index) : std::string(), outcome,
                                 failure);
    if (options_.stop_after_deletes > 0 && sent_.fetch_add(1) + 1 >= options_.stop_after_deletes)
        request_stop();
    if (outcome == DeleteOutcome::deleted) {
        state_.deleted_count.fetch_add(1);
        view_.append_output("删除文件+1\r\n");
    } else if (outcome == DeleteOutcome::failed) {
        state_.failed_count.fetch_add(1);
    } else if (outcome == DeleteOutcome::unknown) {
        state_.unknown_count.fetch_add(1);
    }
    if (detail != nullptr) {
        detail->outcome = outcome;
        detail->failure = outcome == DeleteOutcome::deleted ? std::string() : failure;
    }
}

DeleteOutcome SlimmingRun::send_delete(const std::string& path, std::string& failure) {
    // Whether an earlier try may have been carried out although its answer said nothing of it.
    bool maybe_done = false;
    for (int attempt = 1;; ++attempt) {
        if (!pacer_.wait_turn())
            return maybe_done ? DeleteOutcome::unknown : DeleteOutcome::pending;
        std::string cookies = state_.login_cookies;
        std::string logid = make_logid();
        const HttpResponse answer = send(delete_url(options_.origin, state_.page_token, logid),
                                         HttpMethod::post, delete_body(path), &cookies);
        const std::string& response = answer.text;
        const std::string& status = answer.status;
        if (delete_succeeded(response)) {
            pacer_.accepted();
            return DeleteOutcome::deleted;
        }
        failure = delete_failure_text(response, status);
        if (response.empty() && answer_lost(answer.error)) {
            // The request went out and its answer was lost: the end of the stage looks again.
            return DeleteOutcome::unknown;
        }
        AnswerKind kind = classify_answer(response, status);
        long long number = 0;
        if (maybe_done && answer_errno(response, number) && number == errno_no_such_file)
            return DeleteOutcome::unknown; // gone: perhaps by the earlier try
        if (kind == AnswerKind::accepted)  // errno 0 with a list of failures in info
            return DeleteOutcome::failed;
        if (kind == AnswerKind::refused)
            return maybe_done ? DeleteOutcome::unknown : DeleteOutcome::failed;
        if (kind == AnswerKind::throttled)
            pacer_.throttled();
        else if (http_status_number(status) >= 500)
            maybe_done = true; // a server fault may come after the work
        if (attempt >= options_.delete_tries)
            return maybe_done ? DeleteOutcome::unknown : DeleteOutcome::failed;
        if (!pacer_.sleep(pacer_.retry_pause_ms(attempt)))
            return maybe_done ? DeleteOutcome::unknown : DeleteOutcome::failed;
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
    for (const auto& [directory, indices] : by_directory) {
        if (stopping_.load())
            return;
        std::unordered_set<std::string> present;
        if (!relist_files(directory, present))
            continue; // still unknown
        for (std::size_t i : indices) {
            DuplicateDetail& detail = state_.duplicate_details[i];
            const std::string path = state_.duplicate_list[i];
            state_.unknown_count.fetch_sub(1);
            DeleteOutcome outcome = DeleteOutcome::deleted;
            if (present.count(normalise_path(path)) != 0) {
                // Still there: one more try, and a lost answer now counts as a failure.
                std::string failure;
                outcome = send_delete(path, failure);
                if (outcome != DeleteOutcome::deleted) {
                    outcome = DeleteOutcome::failed;
                    detail.failure = failure;
                }
            }
            detail.outcome = outcome;
            if (options_.journal != nullptr)
                options_.journal->record(path, state_.duplicate_md5(i), state_.kept_path(i), outcome,
                                         detail.failure);
            if (outcome == DeleteOutcome::deleted) {
                detail.failure.clear();
                state_.deleted_count.fetch_add(1);
                view_.append_output("删除文件+1\r\n");
            } else {
                state_.failed_count.fetch_add(1);
            }
        }
    }
}

} // namespace vestrel
