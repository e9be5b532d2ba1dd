#include "cli/client.h"

#include "cli/console.h"
#include "cli/console_view.h"
#include "cli/cookie_file.h"
#include "cli/diagnosis.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/text_escape.h"
#include "engine/journal.h"
#include "engine/listing_entry.h"
#include "engine/plan.h"
#include "engine/service_http.h"
#include "engine/slimming.h"
#include "web/encodings.h"
#include "web/http_request.h"

#include "vestrel_version.h"

#ifdef VESTREL_HAVE_SIMULATOR
#include "sim/simulator.h"
#endif

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vestrel::cli {

// ---- the process's console ------------------------------------------------------------------------------

void SystemConsole::write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void SystemConsole::write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string SystemConsole::read_input() {
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
        text.append(buffer, got);
    return text;
}

bool SystemConsole::err_is_terminal() {
    return is_terminal(2);
}
std::string SystemConsole::environment(const char* name) {
    return environment_variable(name);
}
bool SystemConsole::interrupted() {
    return interrupt_requested();
}
std::string_view SystemConsole::line_end() {
    return platform_line_end();
}

namespace {

bool read_file(const std::string& path, std::string& text) {
    std::FILE* file = open_file(path, "rb");
    if (file == nullptr)
        return false;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

struct SessionResult {
    RunOutcome outcome = RunOutcome::finished;
    int exit_code = exit_finished;
};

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

// One slimming run (or, with `plan`, the apply of a plan) with the given settings and login cookies, from
// the start to the report.
SessionResult run_session(const RunSettings& settings, const std::string& cookies, Console& console,
                          ScanState& state, const Plan* plan = nullptr,
                          const std::set<std::string>& journal_done = {},
                          const std::set<std::string>& journal_unknown = {}) {
    state.login_cookies = cookies;
    ConsoleView view(console, settings, state);
    HttpRequestService http;
    SlimmingOptions options;
    options.origin = settings.origin;
    options.pause_ms = settings.pause_ms;
    options.http_timeout_seconds = settings.timeout_seconds;
    options.dry_run = settings.dry_run;
    options.root = settings.root;
    options.keep = settings.keep;
    options.verify = settings.verify;
    options.stop_after_deletes =
        static_cast<int>(read_decimal(console.environment("VESTREL_TEST_STOP_AFTER")));

    Journal journal;
    if (!settings.journal_file.empty()) {
        std::FILE* file = open_file(settings.journal_file, "ab");
        if (file == nullptr) {
            view.note("vestrel: the journal " + escape_controls(settings.journal_file) + " cannot be opened");
            return {RunOutcome::finished, exit_usage};
        }
        journal.attach(file);
        options.journal = &journal;
    }
    // Before any delete: the plan goes to its file, and the limit is checked. Notes wait for the run's end
    // (this runs on the run thread).
    std::vector<std::string> held_notes;
    int held_exit = exit_finished;
    options.before_deleting = [&]() {
        std::size_t planned = 0;
        for (const auto& detail : state.duplicate_details)
            planned += detail.outcome == DeleteOutcome::skipped ? 0 : 1;
        if (plan == nullptr && !settings.plan_file.empty()) {
            std::string message;
            if (!write_file_atomically(settings.plan_file,
                                       plan_json(make_plan(state, settings.origin, plan_rules(settings))),
                                       message)) {
                held_notes.push_back("vestrel: the plan was not written, so nothing is deleted: " + message);
                held_exit = exit_no_report;
                return false;
            }
        }
        if (settings.max_delete >= 0 && planned > static_cast<std::uint64_t>(settings.max_delete)) {
            held_notes.push_back("vestrel: " + std::to_string(planned) +
                                 " deletions planned, more than --max-delete " +
                                 std::to_string(settings.max_delete) + " allows: nothing deleted");
            held_exit = exit_over_limit;
            return false;
        }
        return true;
    };
    SlimmingRun run(state, view, http, options);

    auto started = std::chrono::steady_clock::now();
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    RunOutcome outcome = RunOutcome::finished;
    std::thread runner([&] {
        RunOutcome result = plan != nullptr
                                ? run.apply_plan(*plan, settings.threads, journal_done, journal_unknown)
                                : run.run_slimming(settings.threads);
        std::lock_guard<std::mutex> guard(lock);
        outcome = result;
        done = true;
        ended.notify_all();
    });
    // The data timer: every 150 ms the status line, and a look at the interrupt key.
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
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    SessionResult result;
    result.outcome = outcome;
    std::size_t skipped = 0;
    for (const auto& detail : state.duplicate_details)
        skipped +=
            detail.outcome == DeleteOutcome::skipped && detail.failure.rfind("the journal records", 0) != 0;
    switch (outcome) {
    case RunOutcome::finished:
        // 0 only when everything planned went (or, in a dry run, was planned) and every directory was read.
        result.exit_code = state.failed_count.load() != 0 || state.unknown_count.load() != 0 ||
                                   state.listing_error.load() != 0 || skipped != 0
                               ? exit_incomplete
                               : exit_finished;
        break;
    case RunOutcome::held:
        for (const auto& line : held_notes)
            view.note(line);
        result.exit_code = held_exit;
        break;
    case RunOutcome::token_failed:
        view.note(outcome_message(outcome));
        view.note("vestrel: " + probe_token_failure(settings.origin, cookies, settings.timeout_seconds));
        result.exit_code = exit_no_token;
        break;
    case RunOutcome::listing_failed:
        view.note(outcome_message(outcome));
        result.exit_code = exit_listing_error;
        break;
    case RunOutcome::root_failed:
        view.note("vestrel: the root directory could not be listed (" +
                  (run.root_status().empty() ? std::string("no answer") : one_line(run.root_status())) + ")");
        result.exit_code = exit_no_root;
        break;
    case RunOutcome::stopped:
        view.note("vestrel: stopped before the end; nothing more was sent");
        result.exit_code = exit_interrupted;
        break;
    }

    if (settings.dry_run && outcome == RunOutcome::finished) {
        // In chunks: at a million files the whole list would be tens of megabytes.
        ChunkWriter out([&console](std::string_view text) {
            console.write_out(text);
            return true;
        });
        write_dry_run_list(out, state, console.line_end());
        out.finish();
    }
    if (outcome != RunOutcome::token_failed) {
        std::string summary = "vestrel: " + std::to_string(state.directory_count.load()) + " directories, " +
                              std::to_string(state.file_count.load()) + " files, " +
                              std::to_string(state.duplicate_list.size()) + " duplicates, ";
        if (settings.dry_run)
            summary += "would delete " + std::to_string(state.duplicate_list.size()) + " (dry run)";
        else
            summary += std::to_string(state.deleted_count.load()) + " deleted, " +
                       std::to_string(state.failed_count.load()) + " failed, " +
                       std::to_string(state.unknown_count.load()) + " unknown";
        if (skipped != 0)
            summary += ", " + std::to_string(skipped) + " skipped (their groups changed)";
        if (!state.skipped_entries.empty())
            summary += ", " + std::to_string(state.skipped_entries.size()) + " entries skipped";
        if (!state.digest_conflicts.empty())
            summary += ", " + std::to_string(state.digest_conflicts.size()) + " digest conflicts left alone";
        view.note(summary + " in " + seconds_text(seconds));
    }
    if (!settings.report_file.empty()) {
        std::string message;
        if (!write_report(settings.report_file, settings, state, outcome, seconds, message)) {
            view.note("vestrel: the report was not written: " + message);
            if (result.exit_code == exit_finished)
                result.exit_code = exit_no_report;
        }
    }
    return result;
}

int usage_error(Console& console, const std::string& message) {
    std::string end(console.line_end());
    console.write_err("vestrel: " + message + end + "run \"vestrel --help\" for the options" + end);
    return exit_usage;
}

int run_command(RunSettings settings, Command command, Console& console) {
    std::string end_text(console.line_end());
    const std::string& end = end_text;
    if (command == Command::apply && !settings.origin_given) {
        // The plan's own origin, unless --service says otherwise.
        std::string text;
        Plan plan;
        std::string message;
        if (read_file(settings.plan_input, text) && read_plan(text, plan, message) && !plan.origin.empty()) {
            if (!is_valid_origin(plan.origin) || !origin_allowed(normalise_origin(plan.origin))) {
                console.write_err("vestrel: the plan's origin " + escape_controls(plan.origin) +
                                  " cannot be used; give --service" + end);
                return exit_plan_refused;
            }
            settings.origin = normalise_origin(plan.origin);
        }
    }
    std::string raw, source;
    if (settings.cookies_from_file) {
        if (settings.cookies_file == "-") {
            raw = console.read_input();
            source = "the cookies read from standard input";
        } else {
            source = "the cookie file " + escape_controls(settings.cookies_file);
            if (!read_file(settings.cookies_file, raw)) {
                console.write_err("读取网盘参数失败,请重试!" + end + "vestrel: cannot read " + source + end);
                return exit_no_cookie;
            }
        }
    } else {
        raw = console.environment("VESTREL_COOKIES");
        source = "VESTREL_COOKIES";
        if (raw.empty()) {
            console.write_err("读取网盘参数失败,请重试!" + end +
                              "vestrel: no login cookies: give --cookies-file FILE (or - for standard input) "
                              "or set VESTREL_COOKIES" +
                              end);
            return exit_no_cookie;
        }
    }
    const LoginCookies login = read_login_cookies(raw, origin_host(settings.origin));
    if (!login.usable) {
        console.write_err("读取网盘参数失败,请重试!" + end + "vestrel: " + source +
                          " cannot be used: " + login.problem + end);
        return exit_no_cookie;
    }
    ScanState state;
    if (command != Command::apply)
        return run_session(settings, login.cookies, console, state).exit_code;

    // apply: the plan, and what its journal already records as deleted.
    std::string text;
    Plan plan;
    std::string message;
    if (!read_file(settings.plan_input, text)) {
        console.write_err("vestrel: cannot read the plan " + escape_controls(settings.plan_input) + end);
        return exit_plan_refused;
    }
    if (!read_plan(text, plan, message)) {
        console.write_err("vestrel: the plan " + escape_controls(settings.plan_input) +
                          " is refused: " + escape_controls(message) + end);
        return exit_plan_refused;
    }
    std::set<std::string> done, unknown;
    std::string journal_text;
    if (!settings.journal_file.empty() && read_file(settings.journal_file, journal_text)) {
        done = Journal::deleted_paths(journal_text);
        unknown = Journal::unknown_paths(journal_text);
    }
    return run_session(settings, login.cookies, console, state, &plan, done, unknown).exit_code;
}

#ifdef VESTREL_HAVE_SIMULATOR

// The files of an account text: path and md5.
std::map<std::string, std::string> account_files(const std::string& account) {
    std::map<std::string, std::string> files;
    auto doc = nlohmann::json::parse(account, nullptr, false);
    if (doc.is_object() && doc.contains("files"))
        for (const auto& item : doc["files"])
            if (item.is_object() && item.contains("path") && item.contains("md5"))
                files[item["path"].get<std::string>()] = item["md5"].get<std::string>();
    return files;
}

int demo_command(RunSettings settings, Console& console) {
    std::string end(console.line_end());
    SimulatorOptions options;
    options.generator.files = settings.demo_files;
    options.generator.directories = settings.demo_directories;
    options.generator.duplicate_share = 0.25;
    options.generator.large_directories = 1;
    options.seed = settings.demo_seed;
    options.delete_interval_ms = 10;
    Simulator simulator(options);
    if (simulator.start() == 0) {
        console.write_err("vestrel demo: the simulator could not start: " + simulator.error() + end);
        return exit_unavailable;
    }
    const std::map<std::string, std::string> before = account_files(simulator.account_json());
    std::map<std::string, std::size_t> copies_before;
    for (const auto& [path, md5] : before)
        ++copies_before[md5];
    console.write_err("vestrel demo: a simulated account at " + simulator.url() + ": " +
                      std::to_string(before.size()) + " files, " + std::to_string(copies_before.size()) +
                      " distinct digests" + end);

    // The login form, as a person would fill it in.
    std::string login_cookies, status;
    std::string form = "username=" + url_encode(simulator.user(), true, true) +
                       "&password=" + url_encode(simulator.password(), true, true);
    std::string ignored_cookies;
    http_request(simulator.url() + "/passport/login", 1, std::string_view(form), ignored_cookies,
                 login_cookies, {}, {}, true, {}, {}, {}, {}, {}, {}, {}, status);
    if (login_cookies.find("PANWEB") == std::string::npos) {
        console.write_err("vestrel demo: the login failed (" + one_line(status) + ")" + end);
        return exit_no_cookie;
    }
    console.write_err("vestrel demo: logged in as \"" + simulator.user() + "\"" + end);

    settings.origin = simulator.url();
    settings.pause_ms = 0;
    settings.delay_text = "40"; // the simulator refuses deletes less than 10 ms apart
    ScanState state;
    SessionResult result = run_session(settings, login_cookies, console, state);
    if (result.exit_code != exit_finished)
        return result.exit_code;

    // The check: every digest has exactly one copy left, and nothing else went.
    std::map<std::string, std::size_t> copies_after;
    std::size_t unknown = 0;
    for (const auto& path : simulator.file_paths()) {
        auto it = before.find(path);
        if (it == before.end())
            ++unknown;
        else
            ++copies_after[it->second];
    }
    std::size_t wrong = 0;
    for (const auto& [md5, count] : copies_before)
        if (copies_after[md5] != 1)
            ++wrong;
    std::size_t recycled_directories = 0;
    for (const auto& item : simulator.recycle_bin())
        recycled_directories += item.is_directory ? 1 : 0;
    std::size_t removed = before.size() - simulator.file_count();
    std::size_t expected_removed = before.size() - copies_before.size();
    if (wrong != 0 || unknown != 0 || recycled_directories != 0 || removed != expected_removed) {
        console.write_err("vestrel demo: check FAILED: " + std::to_string(wrong) +
                          " digests without exactly one copy, " + std::to_string(removed) +
                          " files removed of " + std::to_string(expected_removed) + " duplicates" + end);
        return exit_check_failed;
    }
    console.write_err("vestrel demo: check passed: each of the " + std::to_string(copies_before.size()) +
                      " digests has exactly one copy left; " + std::to_string(removed) +
                      " duplicates removed, nothing else" + end);
    return exit_finished;
}

#else

int demo_command(const RunSettings&, Console& console) {
    console.write_err("vestrel demo: the embedded simulator is part of the Linux build only; run nimbara-sim "
                      "and \"vestrel run --service http://127.0.0.1:PORT\" instead" +
                      std::string(console.line_end()));
    return exit_unavailable;
}

#endif

} // namespace

int client_main(const std::vector<std::string>& args, Console& console) {
    CommandLine command;
    std::string message;
    if (!parse_command_line(args, command, message))
        return usage_error(console, message);
    switch (command.command) {
    case Command::help:
        console.write_out(usage_text());
        return exit_finished;
    case Command::version:
        console.write_out(std::string("vestrel " VESTREL_VERSION) + std::string(console.line_end()));
        return exit_finished;
    default:
        break;
    }
    if (command.settings.threads < 10) {
        std::string hint = thread_count_hint;
        std::string_view end = console.line_end();
        if (end != "\r\n")
            hint.replace(hint.find("\r\n"), 2, end);
        console.write_err(hint + std::string(end));
        return exit_usage;
    }
    if (command.command == Command::demo)
        return demo_command(command.settings, console);
    return run_command(command.settings, command.command, console);
}

} // namespace vestrel::cli
