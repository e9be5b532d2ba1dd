// The driver of the slimming run: its stages in order (its threads, slots and waits: run_threads.cpp).
#include "engine/slimming.h"

#include "engine/listing_entry.h"
#include "engine/slimming_internal.h"
#include "text/ascii_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace vestrel {

namespace slimming_detail {

std::string cut_answer(const std::string& answer) {
    if (answer.size() <= logged_answer_bytes)
        return answer;
    // Cut at the start of a UTF-8 sequence, not inside one.
    std::size_t end = logged_answer_bytes;
    while (end > 0 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80)
        --end;
    return answer.substr(0, end) + "...";
}

std::string printable_path(const std::string& path) {
    std::string out;
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += ascii::hex_digit(c >> 4);
            out += ascii::hex_digit(c);
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace slimming_detail

using namespace slimming_detail;

void SlotWords::build(std::size_t count) {
    count_ = count;
    state_ = std::make_unique<std::atomic<SlotState>[]>(count);
    job_ = std::make_unique<std::atomic<std::int32_t>[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
        state_[i].store(SlotState::idle);
        job_[i].store(0);
    }
}

void ScanState::release_scan_lists() {
    std::lock_guard<std::mutex> lock(scan_lock);
    std::deque<std::string>().swap(directory_list);
    file_list.clear();
    duplicate_list.clear();
    std::vector<DuplicateDetail>().swap(duplicate_details);
    slots.build(0);
    directory_count = 0;
    file_count = 0;
    duplicate_count = 0;
}

AnswerKind classify_read_answer(const std::string& response, const std::string& status, bool has_errno,
                                long long number, const std::function<bool()>& is_object) {
    int http = http_status_number(status);
    if (http == 429 || http == 503)
        return AnswerKind::throttled;
    // A redirect the engine does not follow (to another origin) means the login is gone: no retry helps.
    if (response.empty() && http >= 300 && http < 400)
        return AnswerKind::refused;
    if (response.empty() || http >= 500)
        return AnswerKind::transient;
    if (!has_errno) {
        // An answer that cannot be read: a body cut short, or a page that is no answer of the API.
        return is_object() ? AnswerKind::refused : AnswerKind::transient;
    }
    if (number == errno_too_fast)
        return AnswerKind::throttled;
    if (number == errno_busy)
        return AnswerKind::transient;
    return number == 0 ? AnswerKind::accepted : AnswerKind::refused;
}

AnswerKind classify_answer(const std::string& response, const std::string& status) {
    long long number = 0;
    const bool has_errno = !response.empty() && answer_errno(response, number);
    return classify_read_answer(response, status, has_errno, number,
                                [&] { return nlohmann::json::parse(response, nullptr, false).is_object(); });
}

std::string outcome_message(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::token_failed:
        return "参数获取失败,请重试!";
    case RunOutcome::listing_failed:
        return "解析出现错误,请重试!";
    default:
        return {};
    }
}

std::int32_t read_decimal(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    if (value < INT_MIN)
        value = INT_MIN;
    return static_cast<std::int32_t>(value);
}

SlimmingRun::SlimmingRun(ScanState& state, ProgressView& view, ServiceHttp& http, SlimmingOptions options)
    : state_(state), view_(view), http_(http), options_(std::move(options)) {
    options_.origin = normalise_origin(options_.origin);
}

SlimmingRun::~SlimmingRun() {
    // run_slimming joins its threads before it returns; a quit request here would stay with the caller's
    // thread for good.
    join_workers();
}

// ---- the run -------------------------------------------------------------------------------------------

bool SlimmingRun::skip_errors() {
    return view_.is_checked(CheckBox::skip_errors);
}

bool SlimmingRun::listing_stops() {
    return state_.listing_error.load() && !skip_errors();
}

RunOutcome SlimmingRun::run_slimming(int thread_count) {
    const std::size_t n = prepare_run_thread(thread_count);
    if (const auto end = token_stage())
        return finish_run(*end);
    if (const auto end = listing_stage(n))
        return finish_run(*end);
    finder_stage();
    report_duplicates();
    if (options_.review && !state_.duplicate_list.empty())
        return finish_run(review_stage(n));
    if (const auto end = prepare_deletions())
        return finish_run(*end);
    if (!deletion_stage(n))
        return finish_run(RunOutcome::stopped);
    log_run_end();
    return finish_run(RunOutcome::finished);
}

// 1-4: the token, fetched on a thread of its own while this thread waits.
std::optional<RunOutcome> SlimmingRun::token_stage() {
    std::uint64_t seen = change_count();
    token_thread_ = std::thread([this] {
        register_thread(token_messages_);
        fetch_token();
        signal_change();
    });
    view_.move_loading_mark(42);
    view_.show_mark(Stage::initialise);
    while (state_.token_state.load() == TokenState::fetching) {
        if (stopping_.load())
            return RunOutcome::stopped;
        process_messages();
        if (options_.token_poll_ms > 0)
            pump_wait(options_.token_poll_ms, 1, 0);
        else
            wait_for_change(seen);
        seen = change_count();
    }
    token_thread_.join();
    if (state_.token_state.load() != TokenState::stored)
        return RunOutcome::token_failed;
    if (stopping_.load())
        return RunOutcome::stopped;
    view_.append_log(">>参数获取成功\r\n");
    return std::nullopt;
}

// 4-11: the root directory on this thread, then every directory recorded, by the slots' workers.
std::optional<RunOutcome> SlimmingRun::listing_stage(std::size_t n) {
    view_.append_output("\r\n[遍历文件]\r\n");
    if (!list_root())
        return stopping_.load() ? RunOutcome::stopped : RunOutcome::root_failed;

    state_.slots.build(n);
    view_.show_mark(Stage::read_main_directory);
    view_.move_loading_mark(74);
    dispatch_listing(n);

    view_.show_mark(Stage::read_subdirectories);
    view_.move_loading_mark(107);
    drain_listing();
    join_workers();
    if (stopping_.load()) {
        state_.dispatched_count.store(0);
        return RunOutcome::stopped;
    }
    // Every directory recorded must have been listed; one that was not is a listing error of its own.
    if (!listing_stops())
        log_unlisted_directories();
    state_.dispatched_count.store(0);
    // A listing error that is not skipped ends the run here, before anything is deleted.
    if (listing_stops())
        return RunOutcome::listing_failed;
    return std::nullopt;
}

// 9: the listing phase's dispatch. Each busy slot passed over costs a pause of pause_ms, which ends early
// once a worker has freed its slot since the last dispatch: the pauses pace the run while every worker is
// busy, but never keep a free slot waiting. When every slot is busy the run sleeps until a worker frees one.
void SlimmingRun::dispatch_listing(std::size_t n) {
    std::uint64_t seen = change_count();
    for (;;) {
        if (stopping_.load())
            break;
        if (static_cast<std::size_t>(state_.dispatched_count.load()) == state_.directory_count.load())
            break;
        if (listing_stops())
            break;
        process_messages();
        bool dispatched = false;
        for (std::size_t j = 1; j <= n && !stopping_.load(); ++j) {
            if (state_.slots.state(j).load() == SlotState::idle) {
                seen = change_count();
                start_worker(static_cast<int>(j), true);
                dispatched = true;
                break;
            }
            pause_unless_changed(options_.pause_ms, seen);
        }
        if (!dispatched)
            wait_for_change(seen);
    }
}

// 10-11: the drain. Directories that running workers record now are dispatched too, so that every
// directory is listed; the stage ends when every slot is idle and nothing is left to dispatch.
void SlimmingRun::drain_listing() {
    // A worker records its directories before it marks its slot idle, so the count is read after the slots
    // have been seen idle: a directory recorded at the very end is then counted, and dispatched.
    for (;;) {
        const std::uint64_t seen = change_count();
        const bool idle = all_slots_idle();
        if (options_.on_drain_look)
            options_.on_drain_look();
        const bool more =
            !stopping_.load() && !listing_stops() &&
            static_cast<std::size_t>(state_.dispatched_count.load()) < state_.directory_count.load();
        if (more) {
            const int slot = first_idle_slot();
            if (slot != 0) {
                start_worker(slot, true);
                continue;
            }
        } else if (idle) {
            break;
        }
        wait_for_change(seen);
    }
}

void SlimmingRun::log_unlisted_directories() {
    const auto dispatched = static_cast<std::size_t>(state_.dispatched_count.load());
    std::vector<std::string> missed;
    {
        std::lock_guard<std::mutex> lock(state_.scan_lock);
        for (std::size_t i = dispatched; i < state_.directory_list.size(); ++i)
            missed.push_back(state_.directory_list[i]);
    }
    for (const auto& path : missed)
        log_listing_error(">>>目录未被读取. " + printable_path(path));
}

// 12-13: the finder, on a thread of its own.
void SlimmingRun::finder_stage() {
    view_.stop_data_timer();
    view_.append_log(">>查找重复文件中,等等\r\n");
    state_.finder_running.store(true);
    std::uint64_t seen = change_count();
    finder_thread_ = std::thread([this] {
        register_thread(finder_messages_);
        find_duplicates();
        signal_change();
    });
    while (state_.finder_running.load()) {
        process_messages();
        if (options_.pause_ms > 0)
            pump_wait(options_.pause_ms, 1, 0);
        else
            wait_for_change(seen);
        seen = change_count();
    }
    finder_thread_.join();
    // A run that a review holds next waits for its user instead: the window opens as the finder ends.
    if (!options_.review)
        pause(options_.finder_settle_ms);
}

// 14-17: the report of the duplicates.
void SlimmingRun::report_duplicates() {
    const std::size_t duplicates = state_.duplicate_list.size();
    view_.set_duplicate_label("重复数目: " + std::to_string(duplicates));
    view_.show_mark(Stage::find_duplicates);
    view_.move_loading_mark(139);
    if (duplicates == 0) {
        view_.append_log(">>查找完辣,你的网盘很干净,没有重复的文件哟~\r\n");
    } else {
        view_.append_output("\r\n[重复文件]\r\n");
        if (view_.is_checked(CheckBox::output_duplicates)) {
            for (const auto& path : state_.duplicate_list)
                view_.append_output(path + "\r\n");
        } else {
            view_.append_output("用户选择不输出");
        }
    }
    // A reviewed run says so once the user has decided (carry_out_plan).
    if (options_.review && duplicates != 0)
        return;
    view_.append_log(">>开始删除文件\r\n");
    view_.append_output("\r\n[文件删除]\r\n");
}

// The front end's review, then the plan it gives carried out as apply carries one out.
RunOutcome SlimmingRun::review_stage(std::size_t n) {
    view_.append_log(">>等待确认删除预览\r\n");
    std::optional<ReviewedPlan> reviewed = options_.review();
    if (stopping_.load())
        return RunOutcome::stopped;
    if (!reviewed) {
        view_.append_log(">>已取消删除,没有删除任何文件\r\n");
        view_.hide_loading_mark();
        return RunOutcome::held;
    }
    options_.batch = reviewed->batch;
    const RunOutcome outcome = carry_out_plan(reviewed->plan, n, reviewed->verify, {}, {});
    if (outcome == RunOutcome::finished)
        view_.show_mark(Stage::delete_duplicates); // as a run's end shows it
    return outcome;
}

// What the deletion stage will send: the finder's plan, checked against the service again when asked
// (groups that no longer hold are skipped), then the front end's last word.
std::optional<RunOutcome> SlimmingRun::prepare_deletions() {
    if (options_.verify && !options_.dry_run)
        verify_duplicates();
    to_send_ = state_.duplicate_list.size();
    for (const auto& detail : state_.duplicate_details)
        to_send_ -= detail.outcome == DeleteOutcome::skipped ? 1 : 0;
    if (options_.before_deleting && !options_.before_deleting())
        return RunOutcome::held;
    // The journal belongs to the run's plan (a front end that wrote the plan has named it already).
    if (options_.journal != nullptr && !options_.dry_run)
        options_.journal->begin(make_plan(state_, options_.origin, {}));
    return std::nullopt;
}

// 20-21: the total, and the last marks. A dry run says what it would have done.
void SlimmingRun::log_run_end() {
    if (options_.dry_run) {
        view_.append_log(">>dry run: would delete " + std::to_string(state_.duplicate_list.size()) +
                         " duplicate files\r\n");
    } else {
        log_deletion_totals();
    }
    view_.append_log(">>程序运行完毕\r\n");
    view_.show_mark(Stage::delete_duplicates);
    view_.move_loading_mark(170);
    view_.show_mark(Stage::done);
    view_.hide_loading_mark();
}

// The totals of a deletion stage that sent its requests.
void SlimmingRun::log_deletion_totals() {
    view_.append_log(">>成功干掉了" + std::to_string(state_.deleted_count.load()) + "个重复文件哦~\r\n");
    int failed = state_.failed_count.load(), unknown = state_.unknown_count.load();
    if (const int gone = state_.gone_count.load(); gone != 0)
        view_.append_log(">>" + std::to_string(gone) + " duplicates were gone already (no such file)\r\n");
    if (failed != 0 || unknown != 0)
        view_.append_log(">>>" + std::to_string(failed) + " deletes failed, " + std::to_string(unknown) +
                         " with an unknown outcome\r\n");
}

// The deletion stage over the first to_send_ entries of duplicate_list (those after them are skipped).
// False when a stop ended it.
bool SlimmingRun::deletion_stage(std::size_t n) {
    std::uint64_t seen = 0;
    // 18-19: the deletion phase, one dispatch per delay, each dispatch a request of up to the batch size.
    // The pacer spaces the requests themselves, retries included, and slows every worker when the service
    // says "too fast".
    state_.dispatched_count.store(0);
    state_.slots.build(n);
    slot_batches_.assign(n + 1, {0, 0});
    batch_size_.store(std::clamp(options_.batch, 1, max_delete_batch));
    pacer_.reset(std::max(read_decimal(view_.read_delay_text()), 0), options_.delete_retry_floor_ms);
    if (options_.dry_run)
        return mark_planned_deletions();
    std::size_t next = 0; // the first entry not yet handed out
    for (;;) {
        if (stopping_.load())
            break;
        if (next >= to_send_)
            break;
        process_messages();
        seen = change_count();
        int slot = first_idle_slot();
        if (slot == 0) {
            wait_for_change(seen);
            continue;
        }
        const std::size_t end = std::min(to_send_, next + static_cast<std::size_t>(batch_size()));
        slot_batches_[static_cast<std::size_t>(slot)] = {next, end};
        next = end;
        start_worker(slot, false);
        pause(read_decimal(view_.read_delay_text()));
    }
    // Every delete in flight is counted before the total is written.
    for (;;) {
        seen = change_count();
        if (all_slots_idle())
            break;
        wait_for_change(seen);
    }
    join_workers();
    if (stopping_.load())
        return false;
    resolve_unknown_deletes();
    return !stopping_.load();
}

// A dry run sends nothing, so its deletions are marked planned here, in order, instead of each being handed
// to a slot: a job per file cost two thread hand-overs and a rebuilt path, a second per 250,000 duplicates.
bool SlimmingRun::mark_planned_deletions() {
    for (std::size_t i = 0; i < to_send_; ++i) {
        if (i % 4096 == 0) {
            process_messages();
            if (stopping_.load())
                return false;
        }
        if (i < state_.duplicate_details.size())
            state_.duplicate_details[i].outcome = DeleteOutcome::planned;
    }
    return !stopping_.load();
}

// ---- requests ------------------------------------------------------------------------------------------

HttpResponse SlimmingRun::send(const std::string& url, HttpMethod method, std::string body,
                               std::string* cookies) {
    HttpRequest request;
    request.url = url;
    request.method = method;
    request.body = std::move(body);
    if (cookies != nullptr)
        request.cookies = *cookies;
    request.timeout_seconds = options_.http_timeout_seconds;
    request.bounds.max_body_bytes = max_answer_bytes;
    request.bounds.deadline_seconds =
        options_.http_timeout_seconds > 0 ? options_.http_timeout_seconds : default_deadline_seconds;
    request.bounds.cancel = &stopping_;
    request.bounds.same_origin_only = true;
    HttpResponse response = http_.request(std::move(request));
    if (cookies != nullptr && response.cookies)
        *cookies = std::move(*response.cookies);
    return response;
}

} // namespace vestrel
