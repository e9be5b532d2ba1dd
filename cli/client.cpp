/*
 * Runs the command-line client. client_main parses the arguments, answers help and version itself
 * and refuses fewer than ten threads. It hands demo to demo_command and run or apply to
 * run_command. run_command reads the plan for apply, then the journal, then the login cookies,
 * returning an exit code at the first refusal. It then calls run_session, which for apply also
 * gets the paths the plan's journal already records. SystemConsole flushes after every write, and
 * its read_input reads standard input to its end.
 */
#include "cli/client.h"

#include "cli/console.h"
#include "cli/cookie_file.h"
#include "cli/demo.h"
#include "cli/options.h"
#include "cli/session.h"
#include "engine/files.h"
#include "engine/journal.h"
#include "engine/plan.h"
#include "engine/service.h"
#include "text/text_escape.h"

#include "vestrel_version.h"

#include <cstdio>
#include <optional>

namespace vestrel::cli {

// ---- the process's console ------------------------------------------------------------------------------

void SystemConsole::write_out(std::string_view text) {
    // Flushing here puts each piece of text on the stream at once rather than holding it in the
    // buffer.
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
    // Reads until end of file, so cookies given as "-" are only taken once standard input is
    // closed.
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

// Appends to `text` rather than replacing it. It is false when the file cannot be opened or a read
// fails, and text read before the failure stays appended.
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
            // Every cookie failure writes the same fixed first line, then a "vestrel:" line with
            // the reason.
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
    // The cookies are checked against the host of settings.origin. For apply, run_command has
    // already set it from the plan, which is why the plan is read first.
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
    // read_plan runs only on a file that was read, so an unreadable file leaves `problem` empty.
    file.valid = file.read && read_plan(text, file.plan, file.problem);
    return file;
}

// A journal that belongs to another plan than the one about to be carried out: nothing starts.
int refuse_journal(const std::string& file, const std::string& text, Console& console) {
    const std::optional<Journal::Header> header = Journal::read_header(text);
    // With no header, or a header without a creation time, the message says "at an unknown time".
    const std::string created = header && !header->created.empty() ? header->created : "at an unknown time";
    console.write_err(escape_controls(file) + " is the journal of another plan (created " +
                      escape_controls(created) + ")" + std::string(console.line_end()));
    return exit_usage;
}

// vestrel run and vestrel apply: the settings (apply: with the plan's origin), the login cookies, the run.
int run_command(RunSettings settings, Command command, Console& console, const ClientHooks& hooks) {
    const std::string end(console.line_end());
    PlanFile plan_file;
    if (command == Command::apply) {
        plan_file = read_plan_file(settings.plan_input);
        // The plan's own origin, unless --service says otherwise.
        const std::string& origin = plan_file.plan.origin;
        // An origin from --service wins. An unreadable or invalid plan, or one with an empty
        // origin, keeps the settings' origin, and the plan errors are reported further on.
        if (!settings.origin_given && plan_file.valid && !origin.empty()) {
            if (!is_valid_origin(origin) || !origin_allowed(normalise_origin(origin))) {
                console.write_err("vestrel: the plan's origin " + escape_controls(origin) +
                                  " cannot be used; give --service" + end);
                return exit_plan_refused;
            }
            settings.origin = normalise_origin(origin);
        }
    }
    // A run's plan is new: a journal that holds anything belongs to another plan.
    std::string journal_text;
    const bool journal_read =
        !settings.journal_file.empty() && read_file(settings.journal_file, journal_text);
    // A journal file that is missing or unreadable counts as empty. For run, any text in it
    // refuses the run.
    if (command != Command::apply && journal_read && !journal_text.empty())
        return refuse_journal(settings.journal_file, journal_text, console);
    // The journal is checked before the cookies, so a refused journal never consumes standard
    // input. Cookie failures are reported before apply's plan errors.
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
    // What the journal of this plan already records as deleted is not sent again; a journal of another plan
    // speaks of other files.
    PlanToApply apply{std::move(plan_file.plan), {}, {}};
    if (journal_read && !journal_text.empty()) {
        const std::optional<Journal::Header> header = Journal::read_header(journal_text);
        // A journal with no readable header is refused like one whose plan digest differs from
        // this plan's.
        if (!header || header->plan != Journal::plan_digest(apply.plan))
            return refuse_journal(settings.journal_file, journal_text, console);
        // Paths recorded as deleted are not sent again, and unknown ones are passed on separately.
        // journal_begun tells the session the journal already holds this plan's entries.
        apply.done = Journal::deleted_paths(journal_text);
        apply.unknown = Journal::unknown_paths(journal_text);
        apply.journal_begun = true;
    }
    return run_session(settings, *cookies, console, hooks, state, &apply).exit_code;
}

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
    // The demo is refused too, since this check comes before the demo dispatch.
    if (command.settings.threads < 10) {
        std::string hint = thread_count_hint;
        std::string_view end = console.line_end();
        // The hint is written with "\r\n", which is swapped for the console's own line end
        // elsewhere.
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
