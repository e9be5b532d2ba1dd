/*
 * Drives the main window and connects it to the slimming run's thread. The run button asks for
 * confirmation and requires at least 10 threads. It then disables the inputs, copies their values
 * into fields the run reads, opens the run record and starts SlimmingRun on run_thread_. The run
 * reports through ProgressView calls that add Call entries under queue_'s lock. One posted job
 * drains them in apply_queued on the window thread, which merges adjacent appends, shows the
 * review when asked and handles run_ended last. Every way out goes through end_program, which
 * stops the timer, waits for the run within the bound, frees the lists and ends the program.
 */
#include "app/main_presenter.h"

#include "app/donation_presenter.h"
#include "app/program.h"
#include "app/review_presenter.h"
#include "assets/constant_data.h"
#include "engine/review_model.h"

#include <chrono>

namespace vestrel::app {

namespace {

constexpr std::string_view run_button = "按钮_执行";
constexpr std::string_view exit_button = "按钮1";
constexpr std::string_view donation_button = "图形按钮1";
constexpr std::string_view delay_box = "编辑框_延迟";
constexpr std::string_view thread_box = "编辑框_线程数";
constexpr std::string_view skip_errors_box = "跳过错误";
constexpr std::string_view output_duplicates_box = "输出重复";
constexpr std::string_view preview_box = "删除前预览";
constexpr std::string_view data_timer = "时钟_数据";
constexpr std::string_view log_box = "编辑框_日志";
constexpr std::string_view output_box = "编辑框_输出";
constexpr std::string_view loading_mark = "图片框_加载";
// The loading mark's fixed left edge; a Call::top supplies only its top.
constexpr int loading_mark_left = 63;

// Gives each stage the picture box that marks it; the trailing empty return covers a value outside
// the enum, which names no control.
std::string_view mark_of(Stage stage) {
    switch (stage) {
    case Stage::initialise:
        return "图片框_初始化";
    case Stage::read_main_directory:
        return "图片框_主目录";
    case Stage::read_subdirectories:
        return "图片框_子目录";
    case Stage::find_duplicates:
        return "图片框_查重";
    case Stage::delete_duplicates:
        return "图片框_去重";
    case Stage::done:
        return "图片框_完成";
    }
    return {};
}

} // namespace

// queue_ is shared so that a posted job can outlive the presenter; owner is set here and is what
// the job checks before touching the presenter.
MainPresenter::MainPresenter(Program& program)
    : program_(program), desktop_(program.desktop()), queue_(std::make_shared<Queue>()) {
    queue_->owner = this;
}

// Clearing owner first turns any job still posted to the desktop into a no-op; the run is then
// asked to stop and its thread joined, because the thread's lambda uses this object.
MainPresenter::~MainPresenter() {
    queue_->owner = nullptr;
    if (run_)
        run_->request_stop();
    if (run_thread_.joinable())
        run_thread_.join();
}

void MainPresenter::clicked(std::string_view control) {
    if (control == run_button)
        run_button_clicked();
    else if (control == exit_button)
        exit_button_clicked();
    else if (control == donation_button)
        donation_button_clicked();
}

void MainPresenter::timer_elapsed(std::string_view timer) {
    if (timer == data_timer)
        data_timer_tick();
}

void MainPresenter::main_window_created(WindowView& view) {
    // The scan state (and its lock) already exists; the window only has to be known to the queue's job.
    view_ = &view;
    load_settings_into_window();
}

void MainPresenter::load_settings_into_window() {
    // Only the settings member of what load_settings returns is kept; the boxes then show those
    // values, with threads and delay as decimal text.
    settings_ = load_settings(desktop_.settings_store()).settings;
    view_->set_text(thread_box, std::to_string(settings_.threads));
    view_->set_text(delay_box, std::to_string(settings_.delay_ms));
    view_->set_checked(output_duplicates_box, settings_.output_duplicates);
    view_->set_checked(skip_errors_box, settings_.skip_errors);
    view_->set_checked(preview_box, settings_.preview);
}

// For a delay box holding "250", the text is all digits and at most six characters, so it is
// stored when it is not above max_delay_ms. An empty box or "2.5" keeps the earlier delay. The
// check boxes are always taken as they stand, and the whole set is saved.
void MainPresenter::remember_settings(int threads) {
    // A value the window holds that the store would not take back (out of range) is not remembered.
    if (threads >= min_threads && threads <= max_threads)
        settings_.threads = threads;
    const std::string delay = view_->text(delay_box);
    const bool digits =
        !delay.empty() && delay.size() <= 6 && delay.find_first_not_of("0123456789") == std::string::npos;
    if (digits && read_decimal(delay) <= max_delay_ms)
        settings_.delay_ms = read_decimal(delay);
    settings_.output_duplicates = view_->is_checked(output_duplicates_box);
    settings_.skip_errors = view_->is_checked(skip_errors_box);
    settings_.preview = view_->is_checked(preview_box);
    save_settings(desktop_.settings_store(), settings_);
}

// ---- the run button ------------------------------------------------------------------------------------

void MainPresenter::run_button_clicked() {
    // Ignored before the window exists, after a run has started, or once an end is under way; a
    // cancelled confirmation leaves everything enabled and unchanged.
    if (view_ == nullptr || run_started_ || ending_)
        return;
    MessageBoxes& boxes = desktop_.message_boxes();
    if (boxes.show(view_, "在这之前,参数真的确定好了吗?", "萌萌哒的提示", BoxStyle::ok_cancel) !=
        BoxAnswer::ok)
        return;
    const std::int32_t threads = read_decimal(view_->text(thread_box));
    // A count under 10 shows a box and returns before anything is disabled, so the user can change
    // it and press again.
    if (threads < 10) {
        boxes.show(view_, "为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!",
                   "温馨提示:", BoxStyle::information);
        return;
    }
    // One run per process: nothing enables these again.
    view_->set_enabled(run_button, false);
    view_->set_enabled(delay_box, false);
    view_->set_enabled(thread_box, false);
    view_->set_enabled(skip_errors_box, false);
    view_->set_enabled(output_duplicates_box, false);
    view_->set_enabled(preview_box, false);
    // The thread count is remembered only within min_threads..max_threads, while start_run still
    // gets the value as typed; a count above max_threads runs but is not saved.
    remember_settings(threads);
    start_run(threads);
}

void MainPresenter::start_run(int thread_count) {
    // The run reads these copies rather than the window; the boxes are already disabled, so the
    // copies match what the window shows for the rest of the run.
    skip_errors_ = view_->is_checked(skip_errors_box);
    output_duplicates_ = view_->is_checked(output_duplicates_box);
    delay_text_ = view_->text(delay_box);
    preview_ = view_->is_checked(preview_box);
    SlimmingOptions options = program_.seams().run_options;
    // Only with preview ticked does the run get a review callback; otherwise options.review keeps
    // whatever run_options carried.
    if (preview_)
        options.review = [this] { return wait_for_review(); };
    // The record is opened before the run is made, so the journal pointer is already in options.
    // The thread's lambda captures options by value, so close_run_record reports the same settings
    // the run used.
    open_run_record(options);
    run_ = std::make_unique<SlimmingRun>(program_.scan_state(), *this, program_.http(), options);
    // Set before the thread exists, so stop_run and run_active treat the run as live from here on.
    run_started_ = true;
    run_thread_ = std::thread([this, thread_count, options] {
        const auto start = std::chrono::steady_clock::now();
        const RunOutcome outcome = run_->run_slimming(thread_count);
        close_run_record(outcome,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                         options, thread_count);
        // run_slimming has joined every thread it started: the state is free from here on.
        run_returned_.store(true);
        // Queued last on this thread, after close_run_record's log line, so the window shows the
        // record's folder before it handles the end.
        queue({Call::run_ended, {}, static_cast<int>(outcome)});
    });
}

// Joins the finished thread, since run_returned_ is already true. Only two outcomes end the
// program: token_failed always, and listing_failed only when the data timer has not already shown
// its box. Any other outcome leaves the window open with its inputs disabled.
void MainPresenter::run_ended(RunOutcome outcome) {
    if (run_thread_.joinable())
        run_thread_.join();
    if (ending_)
        return;
    if (outcome == RunOutcome::token_failed) {
        show_error_and_end(outcome_message(outcome), "抱歉,发生了一个错误");
    } else if (outcome == RunOutcome::listing_failed && !error_box_shown_) {
        // The data timer may not have seen the error yet; the box is the same either way.
        error_box_shown_ = true;
        if (view_ != nullptr)
            view_->set_timer(data_timer, 0);
        show_error_and_end(outcome_message(outcome), "出乎意料的错误");
    }
}

// ---- the run's record ----------------------------------------------------------------------------------

void MainPresenter::open_run_record(SlimmingOptions& options) {
    std::string message;
    // Either step may fill message. When the record or its journal cannot be made, the failure
    // goes to the log and the run goes ahead without a journal, because options.journal is not set
    // here.
    record_ = RunRecord::open(desktop_.runs_folder(), std::chrono::system_clock::now(), message);
    if (record_) {
        if (std::FILE* file = record_->open_journal(message)) {
            journal_ = std::make_unique<Journal>();
            journal_->attach(file);
            options.journal = journal_.get();
        }
    }
    if (!message.empty())
        append_log(">>>运行记录未能保存: " + message + "\r\n");
}

void MainPresenter::close_run_record(RunOutcome outcome, double seconds, const SlimmingOptions& options,
                                     int thread_count) {
    journal_.reset(); // closed, so the folder can be read or removed while the program stays open
    if (!record_)
        return;
    ReportSettings report;
    report.origin = program_.origin();
    report.threads = thread_count;
    // The report's delay is parsed from the text captured at start_run, the same text the run was
    // given.
    report.delay_ms = read_decimal(delay_text_);
    report.skip_errors = skip_errors_;
    report.output_duplicates = output_duplicates_;
    report.pause_ms = options.pause_ms;
    // A review's batch replaces the configured one. With options.batch at 50 and a review that
    // chose 20, the report says 20; with no review, reviewed_batch_ stays 0 and 50 is reported.
    report.batch = reviewed_batch_ != 0 ? reviewed_batch_ : options.batch;
    std::string message;
    if (record_->write_report(report, program_.scan_state(), outcome, seconds, message))
        append_log(">>运行记录: " + record_->folder() + "\r\n");
    else
        append_log(">>>运行记录未能保存: " + message + "\r\n");
}

// ---- the review ----------------------------------------------------------------------------------------

std::optional<ReviewedPlan> MainPresenter::wait_for_review() {
    // The review request goes through the same queue as the progress calls, so the window shows
    // everything reported before it first.
    queue({Call::review, {}});
    // A local copy of the shared pointer keeps the wait object alive on this thread for the whole
    // wait.
    std::shared_ptr<ReviewWait> wait = review_wait_;
    std::unique_lock<std::mutex> lock(wait->lock);
    // A stop (the program's end) does not wait for the window's answer.
    while (!wait->answered && !run_->stop_requested())
        wait->answered_signal.wait_for(lock, std::chrono::milliseconds(100));
    // A stop before any answer and a cancelled review (an answer with no plan) both give nullopt.
    if (!wait->answered || !wait->answer)
        return std::nullopt;
    reviewed_batch_ = wait->answer->batch;
    return std::move(wait->answer);
}

// Even with no view, an end under way or the globals released, the answer is still marked as given
// (empty), so the waiting run thread is released rather than left to its timeout.
void MainPresenter::show_review() {
    std::optional<ReviewedPlan> answer;
    if (view_ != nullptr && !ending_ && program_.has_globals()) {
        // The run thread waits for this answer, so the finder's lists hold still while the window reads them.
        ReviewModel model = ReviewModel::from_state(program_.scan_state());
        ReviewPresenter review(desktop_, model, settings_, program_.origin());
        answer = review.run(view_);
        if (answer) {
            // The review changes only its own settings in its copy; the main window's stay as remembered.
            settings_ = review.settings();
            save_settings(desktop_.settings_store(), settings_);
        }
    }
    std::lock_guard<std::mutex> lock(review_wait_->lock);
    review_wait_->answer = std::move(answer);
    review_wait_->answered = true;
    review_wait_->answered_signal.notify_all();
}

// ---- the data timer ------------------------------------------------------------------------------------

void MainPresenter::data_timer_tick() {
    // Ends at the first listing error unless skip errors was ticked. error_box_shown_ then stops
    // run_ended from showing a second box for listing_failed. Otherwise each tick copies the live
    // atomic counts into the labels.
    if (view_ == nullptr || ending_ || error_box_shown_ || !program_.has_globals())
        return;
    ScanState& state = program_.scan_state();
    if (state.listing_error.load() != 0 && !view_->is_checked(skip_errors_box)) {
        error_box_shown_ = true;
        view_->set_timer(data_timer, 0);
        show_error_and_end("解析出现错误,请重试!", "出乎意料的错误");
        return;
    }
    show_counts(state.directory_count.load(), state.file_count.load());
}

void MainPresenter::show_counts(std::size_t directories, std::size_t files) {
    view_->set_text("标签_目录", "目录数:" + std::to_string(directories));
    view_->set_text("标签_文件", "文件数:" + std::to_string(files));
}

// ---- the end -------------------------------------------------------------------------------------------

void MainPresenter::exit_button_clicked() {
    if (ending_)
        return;
    end_program();
}

void MainPresenter::main_window_closing() {
    if (ending_)
        return;
    end_program();
}

void MainPresenter::show_error_and_end(const std::string& text, const std::string& title) {
    // Set before the modal box, so ticks, clicks, closing and run_ended that arrive while the box
    // is open all return early.
    ending_ = true;
    desktop_.message_boxes().show(view_, text, title, BoxStyle::error);
    end_program();
}

// With a stop_wait_ms of 3000, the loop pumps in 20 ms slices for about 3 s. A false return means
// the run thread is still going and has not been joined.
bool MainPresenter::stop_run() {
    if (!run_started_)
        return true;
    if (!run_returned_.load()) {
        run_->request_stop();
        // Pumping, so the window stays live and the run's last calls are applied while it winds down.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(program_.seams().stop_wait_ms);
        while (!run_returned_.load() && std::chrono::steady_clock::now() < deadline)
            desktop_.pumped_wait(20);
    }
    if (!run_returned_.load())
        return false;
    if (run_thread_.joinable())
        run_thread_.join();
    return true;
}

// release_scan_lists checks run_active itself, so a run still going after stop_run keeps its lists
// while the program ends.
void MainPresenter::end_program() {
    ending_ = true;
    if (view_ != nullptr)
        view_->set_timer(data_timer, 0);
    stop_run();
    release_scan_lists();
    desktop_.end_program(0);
}

void MainPresenter::release_scan_lists() {
    if (run_active() || !program_.has_globals())
        return;
    program_.scan_state().release_scan_lists();
}

// ---- the donation window -------------------------------------------------------------------------------

void MainPresenter::donation_button_clicked() {
    // The window still handles clicks while an end waits for the run.
    if (ending_)
        return;
    program_.attach(assets::donation_skin());
    DonationPresenter donation;
    desktop_.run_modal(donation_window_layout(), donation);
}

// ---- ProgressView --------------------------------------------------------------------------------------

void MainPresenter::queue(Call call) {
    // Only the first call after a drain posts a job; later calls join the pending list, so a burst
    // of calls costs one posted job. The post itself happens outside the lock.
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(queue_->lock);
        queue_->calls.push_back(std::move(call));
        if (!queue_->job_posted) {
            queue_->job_posted = true;
            post = true;
        }
    }
    if (post)
        desktop_.post([queue = queue_] {
            if (queue->owner != nullptr)
                queue->owner->apply_queued();
        });
}

// The list is swapped out and job_posted cleared under the same lock, so a call queued while this
// runs posts a fresh job and is not lost.
void MainPresenter::apply_queued() {
    std::vector<Call> calls;
    {
        std::lock_guard<std::mutex> lock(queue_->lock);
        calls.swap(queue_->calls);
        queue_->job_posted = false;
    }
    if (calls.empty())
        return;
    // Appends in a row to one box become one append.
    std::string_view batch_box;
    std::string batch;
    auto flush = [&] {
        if (!batch.empty() && view_ != nullptr)
            view_->append_text(batch_box, batch);
        batch.clear();
    };
    bool ended = false;
    RunOutcome outcome = RunOutcome::finished;
    // For log A, log B, output C, log D the window gets three appends: A+B to the log, C to the
    // output and D to the log. Any other kind of call flushes first, so the order across boxes is
    // kept.
    for (Call& call : calls) {
        if (call.kind == Call::append_log || call.kind == Call::append_output) {
            std::string_view box = call.kind == Call::append_log ? log_box : output_box;
            if (box != batch_box)
                flush();
            batch_box = box;
            if (batch.empty())
                batch = std::move(call.text);
            else
                batch += call.text;
            continue;
        }
        flush();
        // Pending appends were flushed above, so the boxes are up to date when the review opens.
        if (call.kind == Call::review) {
            show_review();
            continue;
        }
        if (call.kind == Call::run_ended) {
            // The run's last call: nothing of the run follows it.
            ended = true;
            // run_ended waits until after the loop and the last flush, so the run's final lines
            // are in the boxes before an error box can end the program.
            outcome = static_cast<RunOutcome>(call.value);
            continue;
        }
        // With no view, the remaining display calls are dropped; flush already skips appends in
        // that case.
        if (view_ == nullptr)
            continue;
        switch (call.kind) {
        case Call::label:
            view_->set_text("标签_重复", call.text);
            break;
        case Call::mark:
            view_->set_visible(mark_of(static_cast<Stage>(call.value)), true);
            break;
        case Call::top:
            // value carries the top coordinate; the mark is moved before it is shown.
            view_->move(loading_mark, loading_mark_left, call.value);
            view_->set_visible(loading_mark, true);
            break;
        case Call::hide_loading:
            view_->set_visible(loading_mark, false);
            break;
        case Call::stop_timer:
            view_->set_timer(data_timer, 0);
            // The listing has ended since the last tick: the labels get the counts it ended with.
            show_counts(call.directories, call.files);
            break;
        default:
            break;
        }
    }
    flush();
    if (ended)
        run_ended(outcome);
}

void MainPresenter::append_log(const std::string& text) {
    queue({Call::append_log, text});
}
void MainPresenter::append_output(const std::string& text) {
    queue({Call::append_output, text});
}
void MainPresenter::set_duplicate_label(const std::string& text) {
    queue({Call::label, text});
}
void MainPresenter::show_mark(Stage stage) {
    queue({Call::mark, {}, static_cast<int>(stage)});
}
void MainPresenter::move_loading_mark(int top) {
    queue({Call::top, {}, top});
}
void MainPresenter::hide_loading_mark() {
    queue({Call::hide_loading, {}});
}
void MainPresenter::stop_data_timer() {
    // Called once every listing worker has returned: the counts are final.
    Call call{Call::stop_timer, {}};
    // With the globals released, the call carries zero counts.
    if (program_.has_globals()) {
        call.directories = program_.scan_state().directory_count.load();
        call.files = program_.scan_state().file_count.load();
    }
    queue(std::move(call));
}
// Answers from the copies taken in start_run, so no run thread reads the window; any box other
// than skip_errors reads as output_duplicates.
bool MainPresenter::is_checked(CheckBox box) {
    return box == CheckBox::skip_errors ? skip_errors_ : output_duplicates_;
}
// The delay box's text exactly as captured at start_run.
std::string MainPresenter::read_delay_text() {
    return delay_text_;
}

} // namespace vestrel::app
