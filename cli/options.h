#pragma once
// The command line of vestrel.

#include "engine/keep_rules.h"
#include "engine/service.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel::cli {

// Exit codes.
inline constexpr int exit_finished = 0;
inline constexpr int exit_no_cookie = 2;
inline constexpr int exit_no_token = 3;
inline constexpr int exit_listing_error = 4;
inline constexpr int exit_no_root = 5;
inline constexpr int exit_check_failed = 6; // vestrel demo: the account is not as it should be afterwards
inline constexpr int exit_incomplete = 7;   // finished, but deletes failed or are unknown, or listings failed
inline constexpr int exit_no_report = 8;    // finished, but the report (or the plan) could not be written
inline constexpr int exit_over_limit = 9;   // more deletions planned than --max-delete allows; none sent
inline constexpr int exit_usage = 64;
inline constexpr int exit_plan_refused =
    65; // vestrel apply: the plan cannot be read, or a group keeps nothing
inline constexpr int exit_unavailable = 69; // vestrel demo: the simulator cannot start
inline constexpr int exit_interrupted = 130;

enum class Command { run, demo, apply, help, version };

// The settings of one command, as typed values: what the command line gave, or the defaults.
struct RunSettings {
    std::string origin = std::string(default_service_origin);
    bool origin_given = false; // --service was given (apply then ignores the plan's own origin)
    std::string cookies_file;  // empty: VESTREL_COOKIES; "-": standard input
    std::int32_t threads = 20;
    std::int32_t delay_ms = 500;
    bool skip_errors = false;
    bool output_duplicates = false;
    bool dry_run = false;
    std::string report_file;
    std::int32_t pause_ms = 50;
    std::int32_t timeout_seconds = 0;
    KeepPolicy keep;
    std::string root = "/";
    std::string plan_file;  // run: where the plan goes
    std::string plan_input; // apply: the plan to carry out
    bool verify = false;
    std::int64_t max_delete = -1; // no limit
    std::string journal_file;
    std::int32_t batch = 1; // planned deletions per delete request

    // vestrel demo only.
    std::uint32_t demo_files = 3000;
    std::uint32_t demo_directories = 300;
    std::uint64_t demo_seed = 7;
};

struct CommandLine {
    Command command = Command::help;
    RunSettings settings;
};

// Reads the arguments (program name excluded) in one pass. False with a one-line message for bad usage.
// Numbers are read strictly: digits only, within their range (--threads at most 256, --delay 0 to 600000);
// the message names the option. The thread count's lower bound, 10, is the caller's check (its message is
// the system's own). --help or -h anywhere asks for the help.
bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& message);

// Whether a host is this machine: "localhost", 127.0.0.0/8 in dotted decimal, or ::1.
bool is_loopback_host(std::string_view host);

// Whether the client may send login cookies to an origin: https anywhere, plain http only to this machine
// (a plain-http origin elsewhere would carry them in clear text over the network).
bool origin_allowed(std::string_view origin);

// The usage text.
std::string usage_text();

// The hint shown for a thread count below 10.
inline constexpr const char* thread_count_hint =
    "为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!";

} // namespace vestrel::cli
