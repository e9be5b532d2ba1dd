#include "cli/session.h"

#include "cli/console.h"
#include "cli/console_view.h"
#include "cli/diagnosis.h"
#include "cli/report.h"
#include "engine/files.h"
#include "engine/journal.h"
#include "engine/listing_entry.h"
#include "engine/service_http.h"
#include "text/text_escape.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace vestrel::cli {

namespace {

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// The rules a plan records: the options that chose the copies that stay.
std::vector<std::string> plan_rules(const RunSettings& settings) {
    std::vector<std::string> rules;
    for (KeepRule rule : settings.keep.rules)
        rules.push_back(std::string("keep ") + keep_rule_name(rule));
    for (const auto& folder : settings.keep.prefer)
        rules.push_back("prefer " + folder);
    for (const auto& folder : settings.keep.protect)
        rules.push_back("protect " + folder);
    if (normalise_path(settings.root) != "/")
        rules.push_back("root " + settings.root);
    return rules;
}

// Before the first delete: a run's plan goes to its file (--plan), and the deletions planned are counted
// against --max-delete. The engine asks on its run thread, so what the gate has to say waits for the run's
// end.
class DeletionGate {
public:
    // `journal` (may be null) is bound to the plan written, so that an apply of that plan can go on from it.
    DeletionGate(const RunSettings& settings, const ScanState& state, bool writes_plan, Journal* journal)
        : settings_(settings), state_(state), writes_plan_(writes_plan && !settings.plan_file.empty()),
          journal_(journal) {}

    // Whether the deletions may begin.
    bool open() {
        std::size_t planned = 0;
        for (const auto& detail : state_.duplicate_details)
            planned += detail.outcome == DeleteOutcome::skipped ? 0 : 1;
        if (writes_plan_) {
            std::string message;
            const Plan plan = make_plan(state_, settings_.origin, plan_rules(settings_));
            if (!write_file_atomically(settings_.plan_file, plan_json(plan), message)) {
                notes_.push_back("vestrel: the plan was not written, so nothing is deleted: " + message);
                exit_code_ = exit_no_report;
                return false;
            }
            if (journal_ != nullptr && !settings_.dry_run)
                journal_->begin(plan);
        }
        if (settings_.max_delete >= 0 && planned > static_cast<std::uint64_t>(settings_.max_delete)) {
            notes_.push_back("vestrel: " + std::to_string(planned) +
                             " deletions planned, more than --max-delete " +
                             std::to_string(settings_.max_delete) + " allows: nothing deleted");
            exit_code_ = exit_over_limit;
            return false;
        }
        return true;
    }

    // After the run: why the gate stayed shut, and its exit code.
    const std::vector<std::string>& notes() const { return notes_; }
    int exit_code() const { return exit_code_; }

private:
    const RunSettings& settings_;
    const ScanState& state_;
    const bool writes_plan_;
    Journal* journal_;
    std::vector<std::string> notes_;
    int exit_code_ = exit_finished;
};

struct TimedOutcome {
    RunOutcome outcome = RunOutcome::finished;
    double seconds = 0;
};

// The run (`body`) on a thread of its own, while this thread plays the data timer: every 150 ms the status
// line, and a look at the interrupt key, which asks the run to stop. The status line is gone afterwards.
TimedOutcome run_with_status_line(const std::function<RunOutcome()>& body, SlimmingRun& run,
                                  ConsoleView& view, Console& console) {
    const auto started = std::chrono::steady_clock::now();
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    RunOutcome outcome = RunOutcome::finished;
    std::thread runner([&] {
        const RunOutcome result = body();
        std::lock_guard<std::mutex> guard(lock);
        outcome = result;
        done = true;
        ended.notify_all();
    });
    bool stop_sent = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!done) {
            ended.wait_for(guard, std::chrono::milliseconds(150));
            if (done)
                break;
            guard.unlock();
            view.refresh_status();
            if (!stop_sent && console.interrupted()) {
                stop_sent = true;
                view.note("vestrel: stopping: waiting for the requests in flight");
                run.request_stop();
            }
            guard.lock();
        }
    }
    runner.join();
    view.finish_status();
    return {outcome, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
}

// The lines that say why a run stopped short (a finished run has said all in the engine's log).
void tell_why_it_stopped(ConsoleView& view, RunOutcome outcome, const SlimmingRun& run,
                         const DeletionGate& gate, const RunSettings& settings, const std::string& cookies) {
    switch (outcome) {
    case RunOutcome::finished:
        break;
    case RunOutcome::held:
        for (const auto& line : gate.notes())
            view.note(line);
        break;
    case RunOutcome::token_failed:
        view.note(outcome_message(outcome));
        view.note("vestrel: " + probe_token_failure(settings.origin, cookies, settings.timeout_seconds));
        break;
    case RunOutcome::listing_failed:
        view.note(outcome_message(outcome));
        break;
    case RunOutcome::root_failed:
        view.note("vestrel: the root directory could not be listed (" +
                  (run.root_status().empty() ? std::string("no answer") : one_line(run.root_status())) + ")");
        break;
    case RunOutcome::stopped:
        view.note("vestrel: stopped before the end; nothing more was sent");
        break;
    }
}

// "vestrel: D directories, F files, N duplicates, ..." with what went, what was skipped, and the time.
std::string summary_line(const RunSettings& settings, const ScanState& state, double seconds) {
    std::string summary = "vestrel: " + std::to_string(state.directory_count.load()) + " directories, " +
                          std::to_string(state.file_count.load()) + " files, " +
                          std::to_string(state.duplicate_list.size()) + " duplicates, ";
    if (settings.dry_run)
        summary += "would delete " + std::to_string(state.duplicate_list.size()) + " (dry run)";
    else
        summary += std::to_string(state.deleted_count.load()) + " deleted, " +
                   std::to_string(state.failed_count.load()) + " failed, " +
                   std::to_string(state.unknown_count.load()) + " unknown";
    if (!settings.dry_run && state.gone_count.load() != 0)
        summary += ", " + std::to_string(state.gone_count.load()) + " gone already";
    if (const std::size_t skipped = changed_group_skips(state); skipped != 0)
        summary += ", " + std::to_string(skipped) + " skipped (their groups changed)";
    if (!state.skipped_entries.empty())
        summary += ", " + std::to_string(state.skipped_entries.size()) + " entries skipped";
    if (!state.digest_conflicts.empty())
        summary += ", " + std::to_string(state.digest_conflicts.size()) + " digest conflicts left alone";
    return summary + " in " + seconds_text(seconds);
}

// The outputs after the run: the dry run's list (standard output), the summary line, the report. Returns
// the exit code, which a report that could not be written turns from 0 into exit_no_report.
int write_outputs(const RunSettings& settings, const ScanState& state, const TimedOutcome& run, int exit_code,
                  ConsoleView& view, Console& console) {
    if (settings.dry_run && run.outcome == RunOutcome::finished) {
        // In chunks: at a million files the whole list would be tens of megabytes.
        ChunkWriter out([&console](std::string_view text) {
            console.write_out(text);
            return true;
        });
        write_dry_run_list(out, state, console.line_end());
        out.finish();
    }
    if (run.outcome != RunOutcome::token_failed)
        view.note(summary_line(settings, state, run.seconds));
    if (!settings.report_file.empty()) {
        std::string message;
        if (!write_report(settings.report_file, report_settings(settings), state, run.outcome, run.seconds,
                          message)) {
            view.note("vestrel: the report was not written: " + message);
            if (exit_code == exit_finished)
                exit_code = exit_no_report;
        }
    }
    return exit_code;
}

} // namespace

SlimmingOptions slimming_options(const RunSettings& settings, const ClientHooks& hooks) {
    SlimmingOptions options;
    options.origin = settings.origin;
    options.pause_ms = settings.pause_ms;
    options.http_timeout_seconds = settings.timeout_seconds;
    options.dry_run = settings.dry_run;
    options.root = settings.root;
    options.keep = settings.keep;
    options.verify = settings.verify;
    options.stop_after_deletes = hooks.stop_after_deletes;
    options.batch = settings.batch;
    return options;
}

std::size_t changed_group_skips(const ScanState& state) {
    std::size_t skipped = 0;
    for (const auto& detail : state.duplicate_details)
        skipped +=
            detail.outcome == DeleteOutcome::skipped && detail.failure.rfind("the journal records", 0) != 0;
    return skipped;
}

int exit_code_of(RunOutcome outcome, const ScanState& state, int held_exit) {
    switch (outcome) {
    case RunOutcome::finished:
        return state.failed_count.load() != 0 || state.unknown_count.load() != 0 ||
                       state.listing_error.load() != 0 || changed_group_skips(state) != 0
                   ? exit_incomplete
                   : exit_finished;
    case RunOutcome::held:
        return held_exit;
    case RunOutcome::token_failed:
        return exit_no_token;
    case RunOutcome::listing_failed:
        return exit_listing_error;
    case RunOutcome::root_failed:
        return exit_no_root;
    case RunOutcome::stopped:
        return exit_interrupted;
    }
    return exit_incomplete;
}

SessionResult run_session(const RunSettings& settings, const std::string& cookies, Console& console,
                          const ClientHooks& hooks, ScanState& state, const PlanToApply* apply) {
    state.login_cookies = cookies;
    ConsoleView view(console, settings, state);
    SlimmingOptions options = slimming_options(settings, hooks);

    Journal journal;
    if (!settings.journal_file.empty()) {
        std::FILE* file = open_file(settings.journal_file, "ab");
        if (file == nullptr) {
            view.note("vestrel: the journal " + escape_controls(settings.journal_file) + " cannot be opened");
            return {RunOutcome::finished, exit_usage};
        }
        journal.attach(file, apply != nullptr && apply->journal_begun);
        options.journal = &journal;
    }
    DeletionGate gate(settings, state, apply == nullptr, options.journal);
    options.before_deleting = [&gate] { return gate.open(); };

    HttpRequestService http;
    SlimmingRun run(state, view, http, options);
    const TimedOutcome ended = run_with_status_line(
        [&] {
            return apply != nullptr
                       ? run.apply_plan(apply->plan, settings.threads, apply->done, apply->unknown)
                       : run.run_slimming(settings.threads);
        },
        run, view, console);

    tell_why_it_stopped(view, ended.outcome, run, gate, settings, cookies);
    const int exit_code = exit_code_of(ended.outcome, state, gate.exit_code());
    return {ended.outcome, write_outputs(settings, state, ended, exit_code, view, console)};
}

} // namespace vestrel::cli
