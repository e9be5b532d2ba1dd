/*
 * Runs the client against an embedded simulator. It generates an account with duplicate files,
 * logs in through the simulator's login form, and runs the normal session against it. Then it
 * checks that each digest has exactly one copy left. Each failure ends with its own exit code: the
 * simulator not starting, the login failing, the session not finishing, or the check failing.
 */
#include "cli/demo.h"

#include "cli/session.h"
#include "sim/deduplication_check.h"
#include "sim/simulator.h"
#include "text/text_escape.h"
#include "web/encodings.h"
#include "web/http_exchange.h"

#include <string>

namespace vestrel::cli {

namespace {

// The login form filled in as a person would: the cookies its answer sets, or nothing with the status.
bool log_in(const Simulator& simulator, std::string& cookies, std::string& status) {
    HttpRequest request;
    request.url = simulator.url() + "/passport/login";
    request.method = HttpMethod::post;
    request.body = "username=" + url_encode(simulator.user(), true, true) +
                   "&password=" + url_encode(simulator.password(), true, true);
    // Sent with no cookies and without following redirects, so new_cookies are the ones this
    // answer sets.
    request.cookies = std::string();
    request.follow_redirects = false;
    const HttpResponse answer = http_exchange(request);
    status = answer.status;
    cookies = answer.new_cookies;
    // Success is judged only by a PANWEB cookie appearing among the set cookies.
    return cookies.find("PANWEB") != std::string::npos;
}

} // namespace

int demo_command(RunSettings settings, Console& console, const ClientHooks& hooks) {
    const std::string end(console.line_end());
    SimulatorOptions options;
    options.generator.files = settings.demo_files;
    options.generator.directories = settings.demo_directories;
    options.generator.duplicate_share = 0.25;
    options.generator.large_directories = 1;
    options.seed = settings.demo_seed;
    options.delete_interval_ms = 10;
    Simulator simulator(options);
    // start returning 0 is the failure case, with the reason in error().
    if (simulator.start() == 0) {
        console.write_err("vestrel demo: the simulator could not start: " + simulator.error() + end);
        return exit_unavailable;
    }
    // Built before the run, while the account still holds every file; its counts are reported
    // here, and its verdict is asked for after the run.
    const DeduplicationCheck check(simulator);
    console.write_err("vestrel demo: a simulated account at " + simulator.url() + ": " +
                      std::to_string(check.files()) + " files, " + std::to_string(check.digests()) +
                      " distinct digests" + end);

    std::string cookies, status;
    if (!log_in(simulator, cookies, status)) {
        console.write_err("vestrel demo: the login failed (" + one_line(status) + ")" + end);
        return exit_no_cookie;
    }
    console.write_err("vestrel demo: logged in as \"" + simulator.user() + "\"" + end);

    // The session is pointed at the simulator's URL with no pause.
    settings.origin = simulator.url();
    settings.pause_ms = 0;
    settings.delay_ms = 40; // the simulator refuses deletes less than 10 ms apart
    ScanState state;
    const SessionResult result = run_session(settings, cookies, console, hooks, state);
    // A session ending with any other code returns that code without the check.
    if (result.exit_code != exit_finished)
        return result.exit_code;

    const DeduplicationVerdict verdict = check.verdict(simulator);
    if (!verdict.passed) {
        console.write_err("vestrel demo: check FAILED: " + std::to_string(verdict.digests_not_single) +
                          " digests without exactly one copy, " + std::to_string(verdict.removed) +
                          " files removed of " + std::to_string(verdict.duplicates) + " duplicates" + end);
        return exit_check_failed;
    }
    console.write_err("vestrel demo: check passed: each of the " + std::to_string(check.digests()) +
                      " digests has exactly one copy left; " + std::to_string(verdict.removed) +
                      " duplicates removed, nothing else" + end);
    return exit_finished;
}

} // namespace vestrel::cli
