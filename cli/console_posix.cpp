/*
 * POSIX side of the console: arguments and environment pass through as bytes, and SIGINT or
 * SIGTERM set an atomic flag that interrupt_requested polls.
 */
#include "cli/console.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace vestrel::cli {

namespace {
std::atomic<bool> interrupted{false};
// The first interrupt asks the run to stop; a second one ends the program at once.
extern "C" void on_interrupt(int) {
    // exchange returns the earlier value, so only a second signal reaches _exit, which unlike exit
    // may be called inside a signal handler.
    if (interrupted.exchange(true))
        ::_exit(130);
}
} // namespace

void prepare_console() {}

bool is_terminal(int stream) {
    return ::isatty(stream) == 1;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string environment_variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

void install_interrupt_handler() {
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Ignored so that a write to a closed pipe fails as an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool interrupt_requested() {
    return interrupted.load();
}

std::string_view platform_line_end() {
    return "\n";
}

} // namespace vestrel::cli
