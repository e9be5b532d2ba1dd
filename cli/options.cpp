#include "cli/options.h"

#include "cli/cookie_file.h"
#include "engine/listing_entry.h"
#include "engine/slimming.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>

namespace vestrel::cli {

namespace {

// A whole number in [least, most], written in decimal digits only (no sign, no blank, no prefix).
bool whole_number_in(const std::string& text, std::uint64_t least, std::uint64_t most, std::uint64_t& value) {
    if (text.empty())
        return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= least &&
           value <= most;
}

} // namespace

bool is_loopback_host(std::string_view host) {
    if (host.size() == 9) {
        bool localhost = true;
        for (std::size_t i = 0; i < 9; ++i)
            localhost = localhost && (host[i] | 0x20) == "localhost"[i];
        if (localhost)
            return true;
    }
    if (host == "::1" || host == "[::1]")
        return true;
    // 127.a.b.c, each part a decimal number up to 255.
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const std::size_t dot = std::min(host.find('.', at), host.size());
        const std::string_view part = host.substr(at, dot - at);
        unsigned value = 0;
        const auto read = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || read.ec != std::errc() ||
            read.ptr != part.data() + part.size() || value > 255 || (parts == 0 && value != 127))
            return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

bool origin_allowed(std::string_view origin) {
    if (origin.size() >= 8 && (origin.substr(0, 8) == "https://" || origin.substr(0, 8) == "HTTPS://"))
        return true;
    return is_loopback_host(origin_host(origin));
}

namespace {

// A CLI11 check that gives our own one-line message. It adds nothing to the help: each option names its
// value itself (value_name), as its explanation names it.
CLI::Validator check(std::function<std::string(std::string&)> test) {
    return CLI::Validator(std::move(test), "", "");
}

// The help shows an option's value by the name its explanation uses ("--timeout S ... within S seconds"),
// and so do CLI11's own messages ("--timeout: 1 required S missing").
CLI::Option* value_name(CLI::Option* option, const std::string& name) {
    return option->option_text(name)->type_name(name);
}

// A number option: a whole number in [least, most], or a message naming the option and the range (shown as
// `shown_range` where the range the message gives is not the one checked here). The value then goes on in
// plain decimal, so that CLI11 stores it into the option's typed setting as it is (never as octal).
template <class Number>
CLI::Option* add_number(CLI::App* command, const std::string& name, Number& setting, std::uint64_t least,
                        std::uint64_t most, const std::string& value, const std::string& description,
                        const std::string& shown_range = {}) {
    const std::string range =
        shown_range.empty() ? std::to_string(least) + " to " + std::to_string(most) : shown_range;
    return value_name(command->add_option(name, setting, description), value)
        ->transform(check([=](std::string& text) {
            std::uint64_t number = 0;
            if (!whole_number_in(text, least, most, number))
                return name + " needs a whole number from " + range + ", not \"" + text + "\"";
            text = std::to_string(number);
            return std::string();
        }));
}

CLI::Validator folder_check(const std::string& option) {
    return check([=](const std::string& value) {
        return !value.empty() && value.front() == '/'
                   ? std::string()
                   : option + " needs a folder of the account beginning with /, not \"" + value + "\"";
    });
}

CLI::Validator not_empty(const std::string& option, const std::string& what) {
    return check(
        [=](const std::string& value) { return value.empty() ? option + " needs " + what : std::string(); });
}

// The three commands, as the parse leaves them.
struct Commands {
    CLI::App* run = nullptr;
    CLI::App* apply = nullptr;
    CLI::App* demo = nullptr;
};

// The whole command line: three commands and their options, each stored into `s` as it is read.
Commands build_app(CLI::App& app, RunSettings& s) {
    app.require_subcommand(1);
    app.set_help_flag("--help,-h", "show this help");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer("Login cookies come from --cookies-file (\"-\" reads standard input) or\n"
               "VESTREL_COOKIES, never from the command line. The log goes to standard error,\n"
               "the list output to standard output.\n"
               "\n"
               "exit codes: 0 finished, 2 no login cookie, 3 no token, 4 listing error,\n"
               "            5 root not listed, 6 demo check failed, 7 finished with failed or\n"
               "            unknown deletes, skipped listing errors or skipped groups, 8 report\n"
               "            or plan not written, 9 more deletions planned than --max-delete\n"
               "            allows, 64 bad usage, 65 plan refused, 69 demo simulator did not\n"
               "            start, 130 interrupted (a second Ctrl-C ends at once)");
    app.add_flag("--version")->description("show the version");

    auto common = [&](CLI::App* sub, bool demo) {
        add_number(sub, "--threads", s.threads, 0, 256, "N", "N worker threads, 10 to 256 (default 20)",
                   "10 to 256");
        value_name(sub->add_option("--report", s.report_file, "write a JSON account of the run to FILE"),
                   "FILE")
            ->check(not_empty("--report", "a file name"));
        sub->add_flag("--output-duplicates", s.output_duplicates,
                      "write every duplicate's path to standard output")
            ->disable_flag_override();
        if (demo)
            return;
        // Any other option is kept aside rather than refused at once, so that one that would carry the login
        // cookies gets its own message (see parse_command_line).
        sub->allow_extras();
        value_name(sub->add_option_function<std::string>(
                       "--service",
                       [&s](const std::string& value) {
                           s.origin = normalise_origin(value);
                           s.origin_given = true;
                       },
                       "the service at ORIGIN (default https://pan.nimbara.com)"),
                   "ORIGIN")
            ->check(check([](const std::string& value) {
                if (!is_valid_origin(value))
                    return "--service needs an origin such as https://pan.nimbara.com or "
                           "http://127.0.0.1:8080, not \"" +
                           value + "\"";
                if (!origin_allowed(normalise_origin(value)))
                    return "--service " + value +
                           ": the login cookies would cross the network in clear text; use https, or "
                           "plain "
                           "http only on this machine (127.0.0.1, ::1, localhost)";
                return std::string();
            }));
        value_name(sub->add_option("--cookies-file", s.cookies_file,
                                   "read the login cookies from FILE, - for standard input"),
                   "FILE")
            ->check(not_empty("--cookies-file", "a file name or -"));
        add_number(sub, "--delay", s.delay_ms, 0, 600000, "MS",
                   "pause MS milliseconds after each delete request, 0 to 600000 (default 500)");
        sub->add_flag("--skip-errors", s.skip_errors, "go on when a directory cannot be listed")
            ->disable_flag_override();
        add_number(sub, "--pause-ms", s.pause_ms, 0, 600000, "MS",
                   "the engine's short pauses last MS milliseconds (default 50)");
        add_number(sub, "--timeout", s.timeout_seconds, 0, 600000, "S",
                   "each request ends within S seconds, however slowly the server answers (default 60)");
        add_number(sub, "--max-delete", s.max_delete, 0, 100000000, "N",
                   "when more than N deletions are planned, delete nothing (exit 9)");
        value_name(sub->add_option("--journal", s.journal_file,
                                   "write one JSON line to FILE per deleted path as its answer arrives, "
                                   "after a first line naming the plan; apply skips what FILE records as "
                                   "deleted, and refuses a journal of another plan"),
                   "FILE")
            ->check(not_empty("--journal", "a value"));
        add_number(sub, "--batch", s.batch, 1, max_delete_batch, "N",
                   "up to N planned deletions in one delete request, 1 to 1000 (default 1); each request "
                   "waits the delay");
    };

    Commands commands;
    CLI::App* run = commands.run =
        app.add_subcommand("run", "remove duplicate files from a Nimbara account: every file whose "
                                  "md5 another file has is deleted, one copy of each stays");
    common(run, false);
    run->add_flag("--dry-run", s.dry_run, "send no delete request; list what would go and what stays")
        ->disable_flag_override();
    value_name(run->add_option_function<std::string>(
                   "--keep",
                   [&s](const std::string& value) {
                       std::string unused;
                       parse_keep_rules(value, s.keep.rules, unused); // checked below
                   },
                   "which copy stays: each RULE is oldest, newest (server_mtime), shortest-path, "
                   "longest-path, shallowest, deepest or name, applied in turn; the walk order "
                   "breaks the last ties"),
               "RULE[,RULE...]")
        ->check(check([](const std::string& value) {
            std::vector<KeepRule> rules;
            std::string message;
            return parse_keep_rules(value, rules, message) ? std::string() : message;
        }));
    const auto folders = [](std::vector<std::string>& setting) {
        return [&setting](const std::vector<std::string>& values) {
            for (const auto& folder : values)
                setting.push_back(normalise_path(folder));
        };
    };
    value_name(run->add_option_function<std::vector<std::string>>(
                   "--prefer", folders(s.keep.prefer),
                   "a copy under DIR stays when the group has one (repeatable; first match wins)"),
               "DIR")
        ->check(folder_check("--prefer"))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    value_name(run->add_option_function<std::vector<std::string>>(
                   "--protect", folders(s.keep.protect), "nothing under DIR is ever deleted (repeatable)"),
               "DIR")
        ->check(folder_check("--protect"))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    value_name(run->add_option("--root", s.root, "the walk starts at DIR; only copies under it are seen"),
               "DIR")
        ->check(folder_check("--root"));
    value_name(run->add_option("--plan", s.plan_file,
                               "write the plan to FILE (docs/plan-format.md) before deleting; with --dry-run "
                               "only the plan"),
               "FILE")
        ->check(not_empty("--plan", "a value"));
    run->add_flag("--verify", s.verify,
                  "list the plan's directories again right before deleting; a group that "
                  "changed is skipped")
        ->disable_flag_override();

    CLI::App* apply = commands.apply =
        app.add_subcommand("apply", "carry out a plan written by \"run --plan FILE\": a group is "
                                    "deleted only when it still holds, a changed group is skipped");
    // A positional names itself: no value name after it.
    value_name(apply->add_option("PLAN", s.plan_input, "the plan file, as run --plan wrote it"), " ")
        ->required();
    common(apply, false);

    CLI::App* demo = commands.demo = app.add_subcommand(
        "demo", "run against a built-in simulated account on 127.0.0.1 and check the result");
    common(demo, true);
    add_number(demo, "--files", s.demo_files, 0, 1000000, "N",
               "N files in the simulated account (default 3000)");
    add_number(demo, "--directories", s.demo_directories, 1, 1000000, "N",
               "N directories in it (default 300)");
    add_number(demo, "--seed", s.demo_seed, 0, UINT64_MAX, "N",
               "N seeds the account's generator (default 7)");
    return commands;
}

// Words joined into lines of at most `width` characters (a longer word has a line of its own).
std::string wrapped(const std::string& text, std::size_t width) {
    std::string out, line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

// The help in one column on an 80-column terminal: every option's explanation starts in the same column and
// wraps within it; each option's value is shown by its own name (value_name), never as CLI11's type.
class HelpFormatter : public CLI::Formatter {
public:
    static constexpr std::size_t width = 80, column = 26, command_indent = 2;
    explicit HelpFormatter(std::size_t explanations_at) { column_width(explanations_at); }
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrapped(option->get_description(), width - column - command_indent);
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string& text = app->get_description();
        return text.empty() ? text : wrapped(text, width - command_indent) + "\n";
    }
};

bool help_asked(const CLI::App& app) {
    if (app.get_help_ptr()->count() > 0)
        return true;
    for (const CLI::App* command : app.get_subcommands())
        if (command->get_help_ptr()->count() > 0)
            return true;
    return false;
}

// Whether an argument kept aside names an option that would carry the login cookies (--cookie, --cookies,
// --cookie=..., anything beginning so but --cookies-file).
bool cookie_option_given(const CLI::App* command) {
    if (command == nullptr)
        return false;
    for (const std::string& arg : command->remaining()) {
        const std::string name = arg.substr(0, arg.find('='));
        if (name.starts_with("--cookie") && name != "--cookies-file")
            return true;
    }
    return false;
}

constexpr const char* cookie_option_message =
    "login cookies are never taken from the command line: use --cookies-file FILE, --cookies-file - or "
    "VESTREL_COOKIES";

} // namespace

std::string usage_text() {
    RunSettings settings;
    CLI::App app{"vestrel removes duplicate files from a Nimbara cloud-disk account.", "vestrel"};
    // The commands take their formatter from the application as they are added; their options are indented
    // by two columns more than the application's own, so these get a column two wider.
    app.formatter(std::make_shared<HelpFormatter>(HelpFormatter::column));
    build_app(app, settings);
    app.formatter(std::make_shared<HelpFormatter>(HelpFormatter::column + HelpFormatter::command_indent));
    return app.help("", CLI::AppFormatMode::All);
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& message) {
    out = CommandLine();
    CLI::App app{"vestrel", "vestrel"};
    const Commands commands = build_app(app, out.settings);
    std::optional<std::string> parse_error;
    try {
        // CLI11 takes a vector of arguments last first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ParseError& error) {
        parse_error = error.what();
    }

    // The help and the version, asked for anywhere, come before any complaint.
    if (help_asked(app)) {
        out.command = Command::help;
        return true;
    }
    if (app.get_option("--version")->count() > 0) {
        out.command = Command::version;
        return true;
    }
    // A first word that is no command: an unknown one, or one of the words "help" and "version".
    if (const std::vector<std::string> left = app.remaining();
        !left.empty() && left.front() == args.front()) {
        if (left.front() == "help" || left.front() == "version") {
            out.command = left.front() == "help" ? Command::help : Command::version;
            return true;
        }
        message = "unknown command \"" + left.front() + "\"";
        return false;
    }
    const CLI::App* command = commands.run->parsed()     ? commands.run
                              : commands.apply->parsed() ? commands.apply
                              : commands.demo->parsed()  ? commands.demo
                                                         : nullptr;
    if (command == nullptr) {
        message = "a command is needed: run, apply or demo";
        return false;
    }
    out.command = command == commands.run     ? Command::run
                  : command == commands.apply ? Command::apply
                                              : Command::demo;
    if (command != commands.demo && cookie_option_given(command)) {
        message = cookie_option_message;
        return false;
    }
    if (parse_error) {
        message = *parse_error;
        // A check's message begins with its option's name already: "--x: --x needs ..." is said once.
        const std::size_t colon = message.find(": --");
        if (colon != std::string::npos && message.starts_with("--"))
            message = message.substr(colon + 2);
        return false;
    }
    if (!command->remaining().empty()) {
        message = CLI::ExtrasError(command->get_name(), command->remaining(false)).what();
        return false;
    }
    return true;
}

} // namespace vestrel::cli
