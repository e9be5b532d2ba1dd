#pragma once
// The main window: the run's settings, its start, its progress and the program's end.
//
// MainPresenter handles the main window's events on the window thread and is the run's ProgressView. The run
// (SlimmingRun::run_slimming) goes on a thread of its own; it and its workers never touch the window. Each
// ProgressView call is queued under a lock and one job posted (Desktop::post) applies everything queued so
// far on the window thread, in the order of the calls, so each thread's calls keep their order. Appends that
// follow one another into the same box go over as one append_text, so a run that writes 100,000 lines costs
// the window thread a few large appends, not 100,000 small ones. The check boxes and the delay box are
// disabled before the run starts, so the run reads the values they had then, without asking the window.
//
// With "删除前预览" ticked, the run thread stops once the finder has found duplicates and asks for the
// review (a queued call like the others): the review window opens modally on the window thread while the
// run thread waits for its answer, then the run carries out the plan the user left, or ends with nothing
// deleted.
//
// Every run leaves a record (app/run_records.h): its journal, written as the deletes are answered, and its
// report, written on the run thread once the run has returned; the log's last line names the folder. A
// record that cannot be made or written costs a line in the log, never the run.
//
// The settings (app/desktop_settings.h) are read from the desktop's store when the window is created and
// written when a run starts (the review's when its deletions start).
//
// The program ends on the window thread only, always after the run has returned (or, should it not stop
// within the bound, without freeing what it still uses): the exit button, the close control, the data timer's
// error box, and a run that ended without a token or with a listing error.

#include "app/desktop_settings.h"
#include "app/run_records.h"
#include "app/window_view.h"
#include "engine/journal.h"
#include "engine/scan_state.h"
#include "engine/slimming.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vestrel::app {

class Program;

class MainPresenter : public WindowEvents, public ProgressView {
public:
    explicit MainPresenter(Program& program);
    ~MainPresenter() override;
    MainPresenter(const MainPresenter&) = delete;
    MainPresenter& operator=(const MainPresenter&) = delete;

    // The window's events (WindowEvents), named as the program names its handlers.
    void created(WindowView& view) override { main_window_created(view); }
    void clicked(std::string_view control) override;
    void timer_elapsed(std::string_view timer) override;
    void closing() override { main_window_closing(); }

    void main_window_created(WindowView& view);
    void run_button_clicked();
    void data_timer_tick();
    void exit_button_clicked();
    void main_window_closing();
    void donation_button_clicked();
    // Frees the scan state's lists and leaves them empty; does nothing while a run can still reach them.
    void release_scan_lists();

    // The run, for tests and the program's shutdown.
    bool run_started() const { return run_started_; }
    bool run_active() const { return run_started_ && !run_returned_.load(); }
    // Applies every queued ProgressView call now (the posted job does the same).
    void apply_queued();

    // ProgressView, from any thread.
    void append_log(const std::string& text) override;
    void append_output(const std::string& text) override;
    void set_duplicate_label(const std::string& text) override;
    void show_mark(Stage stage) override;
    void move_loading_mark(int top) override;
    void hide_loading_mark() override;
    void stop_data_timer() override;
    bool is_checked(CheckBox box) override;
    std::string read_delay_text() override;

private:
    struct Call {
        enum Kind {
            append_log,
            append_output,
            label,
            mark,
            top,
            hide_loading,
            stop_timer,
            review,
            run_ended
        };
        Kind kind;
        std::string text;
        int value = 0;
        std::size_t directories = 0, files = 0; // stop_timer: the counts the listing ended with
    };
    // The queue and the posted job share this, so a job that runs after the presenter is gone does nothing.
    struct Queue {
        std::mutex lock;
        std::vector<Call> calls;
        bool job_posted = false;
        MainPresenter* owner = nullptr; // window thread only
    };

    // The review's answer, handed from the window thread to the run thread.
    struct ReviewWait {
        std::mutex lock;
        std::condition_variable answered_signal;
        bool answered = false;
        std::optional<ReviewedPlan> answer;
    };

    void queue(Call call);
    // Window thread: the settings the store holds, shown in the window.
    void load_settings_into_window();
    // Window thread: the window's settings, remembered.
    void remember_settings(int threads);
    // Run thread: asks for the review and waits for its answer (nothing when cancelled or stopped).
    std::optional<ReviewedPlan> wait_for_review();
    // Window thread: the review window, then its answer handed to the waiting run thread.
    void show_review();
    // Window thread, before the run starts: the run's record folder and its journal (in `options`).
    void open_run_record(SlimmingOptions& options);
    // Run thread, once the run has returned: the journal closed, the report written, the folder logged.
    void close_run_record(RunOutcome outcome, double seconds, const SlimmingOptions& options,
                          int thread_count);
    // The data timer's captions of the directory and file counts.
    void show_counts(std::size_t directories, std::size_t files);
    void run_ended(RunOutcome outcome);
    void start_run(int thread_count);
    // Asks a running run to stop and waits for it (pumping), at most the program's bound. True when no run
    // is left running.
    bool stop_run();
    // Ends the program once the run has stopped and the lists are freed (Desktop::end_program does not
    // return; a test's desktop may throw).
    void end_program();
    // An error box, then the end.
    void show_error_and_end(const std::string& text, const std::string& title);

    Program& program_;
    Desktop& desktop_;
    WindowView* view_ = nullptr;
    std::shared_ptr<Queue> queue_;

    // Window thread only.
    bool run_started_ = false;
    bool ending_ = false;          // an end is under way (exit, close, error box)
    bool error_box_shown_ = false; // the listing error's box, from the timer or the run's end

    // Read by the run's threads; written before the run thread starts.
    bool skip_errors_ = false;
    bool output_duplicates_ = false;
    std::string delay_text_;
    bool preview_ = false;

    DesktopSettings settings_; // window thread

    // Made on the window thread before the run starts; then the run's threads' alone.
    std::optional<RunRecord> record_;
    std::unique_ptr<Journal> journal_;
    int reviewed_batch_ = 0; // run thread: the batch of the plan a review gave, 0 when none
    std::shared_ptr<ReviewWait> review_wait_ = std::make_shared<ReviewWait>();

    std::unique_ptr<SlimmingRun> run_;
    std::thread run_thread_;
    std::atomic<bool> run_returned_{false};
};

} // namespace vestrel::app
