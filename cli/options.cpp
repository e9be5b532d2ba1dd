#include "cli/options.h"

#include "cli/cookie_file.h"
#include "engine/listing_entry.h"
#include "engine/slimming.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <functional>

namespace vestrel::cli {

namespace {

bool whole_number(const std::string& text, std::uint64_t& value) {
    if (text.empty())
        return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A whole number in [least, most], or a one-line message naming the option.
bool number_option(const std::string& name, const std::string& value, std::uint64_t least, std::uint64_t most,
                   std::uint64_t& number, std::string& message) {
    if (!whole_number(value, number) || number < least || number > most) {
        message = name + " needs a whole number from " + std::to_string(least) + " to " +
                  std::to_string(most) + ", not \"" + value + "\"";
        return false;
    }
    return true;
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

// The values of one command line as given, checked by the validators and converted after the parse.
struct RawOptions {
    std::string threads, delay, pause_ms, timeout, max_delete, files, directories, seed;
    std::string service, keep, root;
    std::vector<std::string> prefer, protect;
};

// A CLI11 check that gives our own one-line message. It adds nothing to the help: each option names its
// value itself (value_name), as its explanation names it.
CLI::Validator check(std::function<std::string(const std::string&)> test) {
    return CLI::Validator([test](std::string& value) { return test(value); }, "", "");
}

// The help shows an option's value by the name its explanation uses ("--timeout S ... within S seconds"),
// and so do CLI11's own messages ("--timeout: 1 required S missing").
CLI::Option* value_name(CLI::Option* option, const std::string& name) {
    return option->option_text(name)->type_name(name);
}

CLI::Validator number_check(const std::string& option, std::uint64_t least, std::uint64_t most,
                            std::string shown_range = {}) {
    return check([=](const std::string& value) {
        std::uint64_t number = 0;
        std::string message;
        if (number_option(option, value, least, most, number, message))
            return std::string();
        if (!shown_range.empty())
            return option + " needs a whole number from " + shown_range + ", not \"" + value + "\"";
        return message;
    });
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

// The whole command line: three commands and their options. `s` and `raw` receive the values.
void build_app(CLI::App& app, RunSettings& s, RawOptions& raw) {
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
        value_name(sub->add_option("--threads", raw.threads, "N worker threads, 10 to 256 (default 20)"), "N")
            ->check(number_check("--threads", 0, 256, "10 to 256"));
        value_name(sub->add_option("--report", s.report_file, "write a JSON account of the run to FILE"),
                   "FILE")
            ->check(not_empty("--report", "a file name"));
        sub->add_flag("--output-duplicates", s.output_duplicates,
                      "write every duplicate's path to standard output")
            ->disable_flag_override();
        if (demo)
            return;
        value_name(sub->add_option("--service", raw.service,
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
        value_name(
            sub->add_option("--delay", raw.delay,
                            "pause MS milliseconds after each delete request, 0 to 600000 (default 500)"),
            "MS")
            ->check(number_check("--delay", 0, 600000));
        sub->add_flag("--skip-errors", s.skip_errors, "go on when a directory cannot be listed")
            ->disable_flag_override();
        value_name(sub->add_option("--pause-ms", raw.pause_ms,
                                   "the engine's short pauses last MS milliseconds (default 50)"),
                   "MS")
            ->check(number_check("--pause-ms", 0, 600000));
        value_name(sub->add_option("--timeout", raw.timeout,
                                   "each request ends within S seconds, however slowly the server answers "
                                   "(default 60)"),
                   "S")
            ->check(number_check("--timeout", 0, 600000));
        value_name(sub->add_option("--max-delete", raw.max_delete,
                                   "when more than N deletions are planned, delete nothing (exit 9)"),
                   "N")
            ->check(number_check("--max-delete", 0, 100000000));
        value_name(sub->add_option("--journal", s.journal_file,
                                   "write one JSON line to FILE per delete request as its answer arrives; "
                                   "apply skips what FILE records as deleted"),
                   "FILE")
            ->check(not_empty("--journal", "a value"));
    };

    CLI::App* run =
        app.add_subcommand("run", "remove duplicate files from a Nimbara account: every file whose "
                                  "md5 another file has is deleted, one copy of each stays");
    common(run, false);
    run->add_flag("--dry-run", s.dry_run, "send no delete request; list what would go and what stays")
        ->disable_flag_override();
    value_name(run->add_option("--keep", raw.keep,
                               "which copy stays: each RULE is oldest, newest (server_mtime), shortest-path, "
                               "longest-path, shallowest, deepest or name, applied in turn; the walk order "
                               "breaks the last ties"),
               "RULE[,RULE...]")
        ->check(check([](const std::string& value) {
            std::vector<KeepRule> rules;
            std::string message;
            return parse_keep_rules(value, rules, message) ? std::string() : message;
        }));
    value_name(
        run->add_option("--prefer", raw.prefer,
                        "a copy under DIR stays when the group has one (repeatable; first match wins)"),
        "DIR")
        ->check(folder_check("--prefer"))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    value_name(run->add_option("--protect", raw.protect, "nothing under DIR is ever deleted (repeatable)"),
               "DIR")
        ->check(folder_check("--protect"))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    value_name(run->add_option("--root", raw.root, "the walk starts at DIR; only copies under it are seen"),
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

    CLI::App* apply =
        app.add_subcommand("apply", "carry out a plan written by \"run --plan FILE\": a group is "
                                    "deleted only when it still holds, a changed group is skipped");
    // A positional names itself: no value name after it.
    value_name(apply->add_option("PLAN", s.plan_input, "the plan file, as run --plan wrote it"), " ")
        ->required();
    common(apply, false);

    CLI::App* demo = app.add_subcommand("demo", "run against a built-in simulated account on 127.0.0.1 and "
                                                "check the result");
    common(demo, true);
    value_name(demo->add_option("--files", raw.files, "N files in the simulated account (default 3000)"), "N")
        ->check(number_check("--files", 0, 1000000));
    value_name(demo->add_option("--directories", raw.directories, "N directories in it (default 300)"), "N")
        ->check(number_check("--directories", 1, 1000000));
    value_name(demo->add_option("--seed", raw.seed, "N seeds the account's generator (default 7)"), "N")
        ->check(number_check("--seed", 0, UINT64_MAX));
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

std::uint64_t number_of(const std::string& text) {
    std::uint64_t value = 0;
    whole_number(text, value);
    return value;
}

} // namespace

std::string usage_text() {
    RunSettings settings;
    RawOptions raw;
    CLI::App app{"vestrel removes duplicate files from a Nimbara cloud-disk account.", "vestrel"};
    // The commands take their formatter from the application as they are added; their options are indented
    // by two columns more than the application's own, so these get a column two wider.
    app.formatter(std::make_shared<HelpFormatter>(HelpFormatter::column));
    build_app(app, settings, raw);
    app.formatter(std::make_shared<HelpFormatter>(HelpFormatter::column + HelpFormatter::command_indent));
    return app.help("", CLI::AppFormatMode::All);
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& message) {
    out = CommandLine();
    if (args.empty()) {
        message = "a command is needed: run, apply or demo";
        return false;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out.command = Command::help;
        return true;
    }
    if (command == "--version" || command == "version") {
        out.command = Command::version;
        return true;
    }
    if (command == "run")
        out.command = Command::run;
    else if (command == "demo")
        out.command = Command::demo;
    else if (command == "apply")
        out.command = Command::apply;
    else {
        message = "unknown command \"" + command + "\"";
        return false;
    }
    const bool demo = out.command == Command::demo;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string name = args[i].substr(0, args[i].find('='));
        if (!demo && name.rfind("--cookie", 0) == 0 && name != "--cookies-file") {
            message = "login cookies are never taken from the command line: use --cookies-file FILE, "
                      "--cookies-file - or VESTREL_COOKIES";
            return false;
        }
        if (name == "--help" || name == "-h") {
            out.command = Command::help;
            return true;
        }
    }

    RunSettings& s = out.settings;
    RawOptions raw;
    CLI::App app{"vestrel", "vestrel"};
    build_app(app, s, raw);
    // CLI11 reads the arguments from the back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        message = error.what();
        // A validator's message begins with its option's name already: "--x: --x needs ..." is said once.
        std::size_t colon = message.find(": --");
        if (colon != std::string::npos && message.compare(0, 2, "--") == 0)
            message = message.substr(colon + 2);
        return false;
    }
    if (!raw.threads.empty())
        s.threads = static_cast<std::int32_t>(number_of(raw.threads));
    if (!raw.delay.empty())
        s.delay_text = std::to_string(number_of(raw.delay));
    if (!raw.pause_ms.empty())
        s.pause_ms = static_cast<std::int32_t>(number_of(raw.pause_ms));
    if (!raw.timeout.empty())
        s.timeout_seconds = static_cast<std::int32_t>(number_of(raw.timeout));
    if (!raw.max_delete.empty())
        s.max_delete = static_cast<std::int64_t>(number_of(raw.max_delete));
    if (!raw.files.empty())
        s.demo_files = static_cast<std::uint32_t>(number_of(raw.files));
    if (!raw.directories.empty())
        s.demo_directories = static_cast<std::uint32_t>(number_of(raw.directories));
    if (!raw.seed.empty())
        s.demo_seed = number_of(raw.seed);
    if (!raw.service.empty()) {
        s.origin = normalise_origin(raw.service);
        s.origin_given = true;
    }
    if (!s.cookies_file.empty())
        s.cookies_from_file = true;
    if (!raw.keep.empty())
        parse_keep_rules(raw.keep, s.keep.rules, message);
    if (!raw.root.empty())
        s.root = raw.root;
    for (const auto& folder : raw.prefer)
        s.keep.prefer.push_back(normalise_path(folder));
    for (const auto& folder : raw.protect)
        s.keep.protect.push_back(normalise_path(folder));
    return true;
}

} // namespace vestrel::cli
