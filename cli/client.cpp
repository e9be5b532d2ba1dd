#include "cli/client.h"

#include "cli/console.h"
#include "cli/cookie_file.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/text_escape.h"
#include "engine/journal.h"
#include "engine/plan.h"
#include "engine/service.h"
#include "web/encodings.h"
#include "web/http_request.h"

#include "vestrel_version.h"

#ifdef VESTREL_HAVE_SIMULATOR
#include "sim/simulator.h"
#endif

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <optional>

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

int usage_error(Console& console, const std::string& message) {
    std::string end(console.line_end());
    console.write_err("vestrel: " + message + end + "run \"vestrel --help\" for the options" + end);
    return exit_usage;
}

// The login cookies, from the file the settings name, standard input or VESTREL_COOKIES; nothing, after
// telling why, when there are none that can be used.
std::optional<std::string> read_cookies(const RunSettings& settings, Console& console) {
    const std::string end(console.line_end());
    std::string raw, source;
    if (settings.cookies_file == "-") {
        raw = console.read_input();
        source = "the cookies read from standard input";
    } else if (!settings.cookies_file.empty()) {
        source = "the cookie file " + escape_controls(settings.cookies_file);
        if (!read_file(settings.cookies_file, raw)) {
            console.write_err("读取网盘参数失败,请重试!" + end + "vestrel: cannot read " + source + end);
            return std::nullopt;
        }
    } else {
        raw = console.environment("VESTREL_COOKIES");
        source = "VESTREL_COOKIES";
        if (raw.empty()) {
            console.write_err("读取网盘参数失败,请重试!" + end +
                              "vestrel: no login cookies: give --cookies-file FILE (or - for standard input) "
                              "or set VESTREL_COOKIES" +
                              end);
            return std::nullopt;
        }
    }
    LoginCookies login = read_login_cookies(raw, origin_host(settings.origin));
    if (!login.usable) {
        console.write_err("读取网盘参数失败,请重试!" + end + "vestrel: " + source +
                          " cannot be used: " + login.problem + end);
        return std::nullopt;
    }
    return std::move(login.cookies);
}

// The plan file of `vestrel apply`, read once: whether it could be read, and whether it is a plan.
struct PlanFile {
    bool read = false;
    bool valid = false;
    std::string problem; // why it is no plan
    Plan plan;
};

PlanFile read_plan_file(const std::string& path) {
    PlanFile file;
    std::string text;
    file.read = read_file(path, text);
    file.valid = file.read && read_plan(text, file.plan, file.problem);
    return file;
}

// vestrel run and vestrel apply: the settings (apply: with the plan's origin), the login cookies, the run.
int run_command(RunSettings settings, Command command, Console& console, const ClientHooks& hooks) {
    const std::string end(console.line_end());
    PlanFile plan_file;
    if (command == Command::apply) {
        plan_file = read_plan_file(settings.plan_input);
        // The plan's own origin, unless --service says otherwise.
        const std::string& origin = plan_file.plan.origin;
        if (!settings.origin_given && plan_file.valid && !origin.empty()) {
            if (!is_valid_origin(origin) || !origin_allowed(normalise_origin(origin))) {
                console.write_err("vestrel: the plan's origin " + escape_controls(origin) +
                                  " cannot be used; give --service" + end);
                return exit_plan_refused;
            }
            settings.origin = normalise_origin(origin);
        }
    }
    const std::optional<std::string> cookies = read_cookies(settings, console);
    if (!cookies)
        return exit_no_cookie;
    ScanState state;
    if (command != Command::apply)
        return run_session(settings, *cookies, console, hooks, state).exit_code;

    if (!plan_file.read) {
        console.write_err("vestrel: cannot read the plan " + escape_controls(settings.plan_input) + end);
        return exit_plan_refused;
    }
    if (!plan_file.valid) {
        console.write_err("vestrel: the plan " + escape_controls(settings.plan_input) +
                          " is refused: " + escape_controls(plan_file.problem) + end);
        return exit_plan_refused;
    }
    // What the journal already records as deleted is not sent again.
    PlanToApply apply{std::move(plan_file.plan), {}, {}};
    std::string journal_text;
    if (!settings.journal_file.empty() && read_file(settings.journal_file, journal_text)) {
        apply.done = Journal::deleted_paths(journal_text);
        apply.unknown = Journal::unknown_paths(journal_text);
    }
    return run_session(settings, *cookies, console, hooks, state, &apply).exit_code;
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

int demo_command(RunSettings settings, Console& console, const ClientHooks& hooks) {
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
    settings.delay_ms = 40; // the simulator refuses deletes less than 10 ms apart
    ScanState state;
    const SessionResult result = run_session(settings, login_cookies, console, hooks, state);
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

int demo_command(const RunSettings&, Console& console, const ClientHooks&) {
    console.write_err("vestrel demo: the embedded simulator is part of the Linux build only; run nimbara-sim "
                      "and \"vestrel run --service http://127.0.0.1:PORT\" instead" +
                      std::string(console.line_end()));
    return exit_unavailable;
}

#endif

} // namespace

int client_main(const std::vector<std::string>& args, Console& console, const ClientHooks& hooks) {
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
        return demo_command(command.settings, console, hooks);
    return run_command(command.settings, command.command, console, hooks);
}

} // namespace vestrel::cli
