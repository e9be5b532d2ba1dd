// The command line of nimbara-sim.
#include "sim/simulator.h"

#include <charconv>
#include <cstdlib>

namespace vestrel {

namespace {

// Handed back as the message for --help, and appended to the message for an unexpected argument or
// an unknown option.
const char* usage_text =
    "usage: nimbara-sim [--port N] [--account FILE | --generate SETTINGS] [--user U] [--password P]\n"
    "                   [--latency-ms N] [--jitter-ms N] [--delete-interval-ms N] [--max-batch N]\n"
    "                   [--error-rate P] [--seed N] [--log FILE] [--threads N] [--dump-account FILE]\n"
    "       nimbara-sim --help | --version\n"
    "\n"
    "A local Nimbara service on 127.0.0.1. The first line written is \"listening on "
    "http://127.0.0.1:PORT\".\n"
    "  --port N                 port to listen on; 0 (the default) picks a free one\n"
    "  --account FILE           the account: {\"user\", \"password\", \"files\": [{\"path\", \"md5\", "
    "\"size\",\n"
    "                           \"mtime\"}], \"dirs\": [...], \"faults\": {\"/dir\": "
    "{\"errno\"|\"body\"|\"delay_ms\"|\"drop\"|\n"
    "                           \"redirect\"|\"trickle_ms\"|\"lose_answer\"}}, \"delete_interval_ms\",\n"
    "                           \"max_batch\"}\n"
    "  --generate SETTINGS      a generated account; SETTINGS is a comma-separated list of files=N, dirs=N,\n"
    "                           depth=N, duplicates=P, non_ascii=P, special=P, large=N (directories over\n"
    "                           100 entries); without --account the generator runs with its defaults\n"
    "  --user U, --password P   the login (default: the account's, else demo / demo)\n"
    "  --latency-ms N           added to every request; --jitter-ms N adds 0..N more\n"
    "  --delete-interval-ms N   a delete sooner than N ms after the previous one fails (default 100; 0 no "
    "limit)\n"
    "  --max-batch N            a delete naming more than N paths is refused whole with errno 2 (default\n"
    "                           100)\n"
    "  --error-rate P           share (0 to 1) of list and delete requests answered with a fault\n"
    "  --seed N                 seed of the generator, the jitter and the faults (default 1)\n"
    "  --log FILE               one JSON line per request\n"
    "  --threads N              connections served at once (default 256)\n"
    "  --dump-account FILE      write the account as an account file and exit\n";

// True only when the whole text is a base-10 integer within [low, high]. For example, "8080"
// passes, "80x" fails because parsing stops at 'x', and "70000" fails the port range.
// std::from_chars also turns down a leading '+' or whitespace, and a number that overflows long
// long.
bool whole_number(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty())
        return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= low &&
           value <= high;
}

bool share(const std::string& text, double& value) {
    // This check is needed: strtod on "" leaves end at the start, which equals the end of an empty
    // string, so "" would otherwise pass as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod skips leading whitespace. A NaN result fails both comparisons, so "nan" is turned
    // down.
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && value >= 0.0 && value <= 1.0;
}

// Parses a comma-separated list of key=value settings into g. Settings that are not named keep the
// values g already holds. The first bad item stops the parse and leaves its text in message.
bool parse_generator(const std::string& settings, GeneratorOptions& g, std::string& message) {
    std::size_t start = 0;
    // Using <= lets one last pass read the item after a final comma. For "files=5," the second
    // pass reads an empty item, skips it, and leaves start at 9, past the size of 8. An empty
    // settings string makes one pass with an empty item and returns true.
    while (start <= settings.size()) {
        std::size_t end = settings.find(',', start);
        if (end == std::string::npos)
            end = settings.size();
        std::string item = settings.substr(start, end - start);
        start = end + 1;
        // Empty items are skipped, so doubled, leading or trailing commas are accepted.
        if (item.empty())
            continue;
        // The text is split at the first '='. In "depth=3=4" the value is "3=4", which then fails
        // as a number.
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            message = "--generate: \"" + item + "\" is not key=value";
            return false;
        }
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        long long n = 0;
        bool ok = true;
        if (key == "files") {
            ok = whole_number(value, 0, 50000000, n);
            g.files = static_cast<std::uint32_t>(n);
        } else if (key == "dirs" || key == "directories") {
            // At least one directory is required; files, depth and large may all be 0.
            ok = whole_number(value, 1, 10000000, n);
            g.directories = static_cast<std::uint32_t>(n);
        } else if (key == "depth") {
            ok = whole_number(value, 0, 1000, n);
            g.depth = static_cast<std::uint32_t>(n);
        } else if (key == "large" || key == "large_dirs") {
            ok = whole_number(value, 0, 10000000, n);
            g.large_directories = static_cast<std::uint32_t>(n);
        } else if (key == "duplicates") {
            // Shares are fractions from 0 to 1, checked by share().
            ok = share(value, g.duplicate_share);
        } else if (key == "non_ascii") {
            ok = share(value, g.non_ascii_share);
        } else if (key == "special") {
            ok = share(value, g.special_share);
        } else {
            message = "--generate: unknown setting \"" + key + "\"";
            return false;
        }
        if (!ok) {
            message = "--generate: bad value \"" + value + "\" for " + key;
            return false;
        }
    }
    return true;
}

} // namespace

// Fills out from args. An option's value comes either inline (--name=value) or from the next
// argument. When an option is repeated, the last value wins, except --generate, whose settings
// build on the earlier ones. --help or -h returns true at once and ignores the rest. Any other
// failure returns false with the reason in message.
bool parse_simulator_arguments(const std::vector<std::string>& args, SimulatorCommandLine& out,
                               std::string& message) {
    SimulatorOptions& o = out.options;
    bool generate = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Checked before the "--" test, so the short -h is accepted as well.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            message = usage_text;
            return true;
        }
        // rfind at position 0 tests only whether the argument starts with "--".
        if (arg.rfind("--", 0) != 0) {
            message = "unexpected argument \"" + arg + "\"\n" + usage_text;
            return false;
        }
        std::string name = arg, value;
        bool inline_value = false;
        // Splits at the first '='. For example, --password=a=b gives the value "a=b".
        if (std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inline_value = true;
        }
        static const char* known[] = {"--port",       "--account",     "--generate",  "--user",
                                      "--password",   "--latency-ms",  "--jitter-ms", "--delete-interval-ms",
                                      "--error-rate", "--seed",        "--max-batch", "--log",
                                      "--threads",    "--dump-account"};
        // The name is checked before a value is taken, so an unknown option fails without using up
        // the argument after it.
        bool is_known = false;
        for (const char* k : known)
            is_known = is_known || name == k;
        if (!is_known) {
            message = "unknown option " + name + "\n" + usage_text;
            return false;
        }
        if (!inline_value) {
            if (i + 1 >= args.size()) {
                message = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like. "--user --port" sets the user to
            // "--port".
            value = args[++i];
        }
        long long n = 0;
        // Returns false, so each check can end with return bad().
        auto bad = [&] {
            message = "bad value \"" + value + "\" for " + name;
            return false;
        };
        if (name == "--port") {
            if (!whole_number(value, 0, 65535, n))
                return bad();
            o.port = static_cast<int>(n);
        } else if (name == "--account") {
            if (value.empty())
                return bad();
            o.account_file = value;
        } else if (name == "--generate") {
            // Set before parsing, so the conflict with --account is found even when --account
            // comes later.
            generate = true;
            if (!parse_generator(value, o.generator, message))
                return false;
        } else if (name == "--user") {
            if (value.empty())
                return bad();
            o.user = value;
        } else if (name == "--password") {
            if (value.empty())
                return bad();
            o.password = value;
        } else if (name == "--latency-ms") {
            if (!whole_number(value, 0, 600000, n))
                return bad();
            o.latency_ms = static_cast<int>(n);
        } else if (name == "--jitter-ms") {
            if (!whole_number(value, 0, 600000, n))
                return bad();
            o.jitter_ms = static_cast<int>(n);
        } else if (name == "--delete-interval-ms") {
            if (!whole_number(value, 0, 3600000, n))
                return bad();
            o.delete_interval_ms = static_cast<int>(n);
        } else if (name == "--max-batch") {
            if (!whole_number(value, 1, 100000, n))
                return bad();
            o.max_batch = static_cast<int>(n);
        } else if (name == "--error-rate") {
            if (!share(value, o.error_rate))
                return bad();
        } else if (name == "--seed") {
            // A leading '-' is refused outright. Any other value must fill the whole text as an
            // unsigned 64-bit number, and 0 is allowed.
            if (value.empty() || value[0] == '-')
                return bad();
            std::uint64_t seed = 0;
            auto result = std::from_chars(value.data(), value.data() + value.size(), seed);
            if (result.ec != std::errc() || result.ptr != value.data() + value.size())
                return bad();
            o.seed = seed;
        } else if (name == "--log") {
            if (value.empty())
                return bad();
            o.log_file = value;
        } else if (name == "--threads") {
            if (!whole_number(value, 1, 4096, n))
                return bad();
            o.threads = static_cast<int>(n);
        } else if (name == "--dump-account") {
            if (value.empty())
                return bad();
            // Stored beside the options rather than in them, since it is an action of the command
            // line.
            out.dump_account = value;
        }
    }
    // Checked after the loop, so the two options conflict in either order. --account cannot leave
    // account_file empty, so an empty account_file means --account was not given.
    if (generate && !o.account_file.empty()) {
        message = "--account and --generate exclude each other";
        return false;
    }
    return true;
}

} // namespace vestrel
