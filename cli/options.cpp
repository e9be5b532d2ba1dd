#include "cli/options.h"

#include "cli/cookie_file.h"
#include "engine/listing_entry.h"
#include "engine/slimming.h"

#include <algorithm>
#include <charconv>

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

std::string usage_text() {
    return "usage: vestrel run [--service ORIGIN] [--cookies-file FILE|-] [--threads N] [--delay MS]\n"
           "                   [--skip-errors] [--output-duplicates] [--dry-run] [--report FILE]\n"
           "                   [--pause-ms N] [--timeout S] [--keep RULE[,RULE...]] [--prefer DIR]...\n"
           "                   [--protect DIR]... [--root DIR] [--plan FILE] [--verify]\n"
           "                   [--max-delete N] [--journal FILE]\n"
           "       vestrel apply PLAN [--service ORIGIN] [--cookies-file FILE|-] [--threads N] [--delay MS]\n"
           "                   [--journal FILE] [--max-delete N] [--report FILE] [--pause-ms N] [--timeout "
           "S]\n"
           "       vestrel demo [--files N] [--directories N] [--seed N] [--threads N] [--report FILE]\n"
           "                    [--output-duplicates]\n"
           "       vestrel --help | --version\n"
           "\n"
           "run    removes duplicate files from a Nimbara account: every file whose md5 another file has is\n"
           "       deleted, one copy of each stays. The login cookies come from --cookies-file (\"-\" reads\n"
           "       standard input) or the environment variable VESTREL_COOKIES, never from the command "
           "line.\n"
           "       The log goes to standard error, the list output to standard output.\n"
           "apply  carries out a plan written by \"run --plan FILE\" (after you have read or edited it): "
           "every\n"
           "       directory it names is listed once again, and a group is deleted only when it still holds\n"
           "       (the kept copy there with its md5 and size, each copy to delete with its md5, size and\n"
           "       fs_id, no new copy); a group that changed is skipped whole and reported.\n"
           "demo   runs against a built-in simulated account on 127.0.0.1 and checks the result.\n"
           "\n"
           "  --service ORIGIN     the service's origin (default https://pan.nimbara.com)\n"
           "  --threads N          worker threads, 10 to 256 (default 20)\n"
           "  --delay MS           pause after each delete request (default 500)\n"
           "  --skip-errors        go on when a directory cannot be listed\n"
           "  --output-duplicates  write every duplicate's path to standard output\n"
           "  --dry-run            send no delete request; list what would go and what stays\n"
           "  --report FILE        write a JSON account of the run to FILE\n"
           "  --pause-ms N         the engine's short pauses (default 50)\n"
           "  --timeout S          each request ends within S seconds, however slowly the server\n"
           "                       answers (default 60)\n"
           "  --keep RULES         which copy stays, rules in turn, each breaking the ties of the one "
           "before:\n"
           "                       oldest, newest (server_mtime), shortest-path, longest-path, shallowest,\n"
           "                       deepest, name; the walk order breaks the last ties (the copy a "
           "one-worker\n"
           "                       walk records last stays)\n"
           "  --prefer DIR         a copy under DIR stays when the group has one, before any rule\n"
           "                       (repeatable; the first folder holding a copy wins)\n"
           "  --protect DIR        nothing under DIR is ever deleted (repeatable)\n"
           "  --root DIR           the walk starts at DIR; only copies under it are seen\n"
           "  --plan FILE          write the plan (JSON, docs/plan-format.md) before deleting; with\n"
           "                       --dry-run, write it and delete nothing\n"
           "  --verify             list the plan's directories again right before deleting; a group that\n"
           "                       changed meanwhile is skipped\n"
           "  --max-delete N       when more than N deletions are planned, delete nothing (exit 9)\n"
           "  --journal FILE       one JSON line per delete request as its answer arrives; apply skips\n"
           "                       what its journal records as deleted, so a resumed apply sends no path\n"
           "                       twice\n"
           "\n"
           "exit codes: 0 finished, 2 no login cookie, 3 no token, 4 listing error, 5 root not listed,\n"
           "            6 demo check failed, 7 finished with failed or unknown deletes or skipped listing\n"
           "            errors or skipped groups, 8 report or plan not written, 9 more deletions planned\n"
           "            than --max-delete allows, 64 bad usage, 65 plan refused, 69 demo simulator did not "
           "start,\n"
           "            130 interrupted (a second Ctrl-C ends at once)\n";
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& message) {
    out = CommandLine();
    if (args.empty()) {
        message = "a command is needed: run or demo";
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
    const bool apply = out.command == Command::apply;
    RunSettings& s = out.settings;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        if (apply && s.plan_input.empty() && !name.empty() && name.rfind("--", 0) != 0) {
            s.plan_input = name;
            continue;
        }
        std::string value;
        bool has_value = false;
        std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        auto take_value = [&]() -> bool {
            if (has_value)
                return true;
            if (i + 1 >= args.size()) {
                message = name + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        auto flag = [&](bool& target) -> bool {
            if (has_value) {
                message = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        if (name == "--help" || name == "-h") {
            out.command = Command::help;
            return true;
        }
        if (name == "--threads") {
            if (!take_value())
                return false;
            std::uint64_t number = 0;
            // Below 10 the caller answers with the system's own hint.
            if (!number_option(name, value, 0, 256, number, message)) {
                message = "--threads needs a whole number from 10 to 256, not \"" + value + "\"";
                return false;
            }
            s.threads = static_cast<std::int32_t>(number);
        } else if (name == "--report") {
            if (!take_value())
                return false;
            if (value.empty()) {
                message = "--report needs a file name";
                return false;
            }
            s.report_file = value;
        } else if (name == "--output-duplicates") {
            if (!flag(s.output_duplicates))
                return false;
        } else if (!demo && name == "--service") {
            if (!take_value())
                return false;
            if (!is_valid_origin(value)) {
                message =
                    "--service needs an origin such as https://pan.nimbara.com or http://127.0.0.1:8080, "
                    "not \"" +
                    value + "\"";
                return false;
            }
            if (!origin_allowed(normalise_origin(value))) {
                message =
                    "--service " + value +
                    ": the login cookies would cross the network in clear text; use https, or plain http "
                    "only on this machine (127.0.0.1, ::1, localhost)";
                return false;
            }
            s.origin = normalise_origin(value);
            s.origin_given = true;
        } else if (!demo && name == "--cookies-file") {
            if (!take_value())
                return false;
            if (value.empty()) {
                message = "--cookies-file needs a file name or -";
                return false;
            }
            s.cookies_file = value;
            s.cookies_from_file = true;
        } else if (!demo && name == "--delay") {
            if (!take_value())
                return false;
            std::uint64_t number = 0;
            if (!number_option(name, value, 0, 600000, number, message))
                return false;
            s.delay_text = std::to_string(number);
        } else if (!demo && name == "--skip-errors") {
            if (!flag(s.skip_errors))
                return false;
        } else if (!demo && !apply && name == "--dry-run") {
            if (!flag(s.dry_run))
                return false;
        } else if (!demo && (name == "--pause-ms" || name == "--timeout")) {
            if (!take_value())
                return false;
            std::uint64_t number = 0;
            if (!number_option(name, value, 0, 600000, number, message))
                return false;
            (name == "--pause-ms" ? s.pause_ms : s.timeout_seconds) = static_cast<std::int32_t>(number);
        } else if (demo && (name == "--files" || name == "--directories" || name == "--seed")) {
            if (!take_value())
                return false;
            std::uint64_t number = 0;
            std::uint64_t limit = name == "--seed" ? UINT64_MAX : 1000000;
            if (!whole_number(value, number) || number > limit || (name == "--directories" && number == 0)) {
                message = name + " needs a whole number, not \"" + value + "\"";
                return false;
            }
            if (name == "--files")
                s.demo_files = static_cast<std::uint32_t>(number);
            else if (name == "--directories")
                s.demo_directories = static_cast<std::uint32_t>(number);
            else
                s.demo_seed = number;
        } else if (!demo && (name == "--journal" || name == "--plan" || name == "--root" ||
                             name == "--prefer" || name == "--protect" || name == "--keep")) {
            if (apply && name != "--journal") {
                message = name + " is an option of run; a plan already says what to keep";
                return false;
            }
            if (!take_value())
                return false;
            if (value.empty()) {
                message = name + " needs a value";
                return false;
            }
            if (name == "--journal") {
                s.journal_file = value;
            } else if (name == "--plan") {
                s.plan_file = value;
            } else if (name == "--keep") {
                std::vector<KeepRule> rules;
                if (!parse_keep_rules(value, rules, message))
                    return false;
                s.keep.rules.insert(s.keep.rules.end(), rules.begin(), rules.end());
            } else {
                if (value.front() != '/') {
                    message = name + " needs a folder of the account beginning with /, not \"" + value + "\"";
                    return false;
                }
                if (name == "--root")
                    s.root = value;
                else
                    (name == "--prefer" ? s.keep.prefer : s.keep.protect).push_back(normalise_path(value));
            }
        } else if (!demo && !apply && name == "--verify") {
            if (!flag(s.verify))
                return false;
        } else if (!demo && name == "--max-delete") {
            if (!take_value())
                return false;
            std::uint64_t number = 0;
            if (!number_option(name, value, 0, 100000000, number, message))
                return false;
            s.max_delete = static_cast<std::int64_t>(number);
        } else if (name.rfind("--cookie", 0) == 0 && !demo) {
            message = "login cookies are never taken from the command line: use --cookies-file FILE, "
                      "--cookies-file - or VESTREL_COOKIES";
            return false;
        } else {
            message = "unknown option \"" + args[i] + "\" for " + command;
            return false;
        }
    }
    if (apply && s.plan_input.empty()) {
        message = "apply needs the plan file: vestrel apply PLAN";
        return false;
    }
    return true;
}

} // namespace vestrel::cli
