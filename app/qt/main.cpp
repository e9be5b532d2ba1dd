// vestrel-gui: the desktop program on Linux (Qt 6). Arguments:
//   --service ORIGIN   the service to log in to and clean up (default: the service's own origin)
//   --demo             a simulated service on loopback with a generated account, its login in the title
#include "app/program.h"
#include "app/qt/desktop.h"
#include "engine/service.h"
#include "sim/simulator.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

const char* const usage = "usage: vestrel-gui [--service ORIGIN | --demo]\n"
                          "  --service ORIGIN  log in to the service at ORIGIN (http[s]://host[:port])\n"
                          "  --demo            log in to a simulated service on 127.0.0.1 with a generated "
                          "account\n";

struct Arguments {
    std::string origin = std::string(vestrel::default_service_origin);
    bool demo = false;
};

// 64 for a bad command line, -1 to go on.
int parse(int argc, char** argv, Arguments& out) {
    // Arguments are read in order, so with repeated --service the last one wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing "--service" with nothing after it fails this test and the next two, and ends
        // as an unknown argument (64).
        if (arg == "--service" && i + 1 < argc) {
            out.origin = argv[++i];
        } else if (arg.starts_with("--service=")) {
            // 10 is the length of "--service=".
            out.origin = arg.substr(10);
        } else if (arg == "--demo") {
            out.demo = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            // Help returns 0, so main exits successfully without starting Qt.
            return 0;
        } else {
            std::fprintf(stderr, "vestrel-gui: unknown argument \"%s\"\n%s", arg.c_str(), usage);
            return 64;
        }
    }
    // Only the normalised copy is checked; out.origin keeps the text exactly as it was given.
    if (!vestrel::is_valid_origin(vestrel::normalise_origin(out.origin))) {
        std::fprintf(stderr, "vestrel-gui: \"%s\" is not a service origin (http[s]://host[:port])\n",
                     out.origin.c_str());
        return 64;
    }
    return -1;
}

// The browser engine's sandbox cannot run as root; as root the program goes without it, as Chromium
// itself demands, and never needs a GPU.
void prepare_browser_engine() {
    // A value the user has already set is left as it stands, for both variables. Any
    // QTWEBENGINE_CHROMIUM_FLAGS of the user's own replaces --disable-gpu entirely.
    if (geteuid() == 0 && std::getenv("QTWEBENGINE_DISABLE_SANDBOX") == nullptr)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    if (std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") == nullptr)
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
}

std::string demo_password() {
    std::random_device seed;
    std::mt19937 random(seed());
    // There are 31 characters, with no i, l, o, 0 or 1. sizeof counts the terminating null, hence
    // the −1.
    const char letters[] = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string password;
    for (int i = 0; i < 8; ++i)
        password += letters[random() % (sizeof letters - 1)];
    return password;
}

} // namespace

int main(int argc, char** argv) {
    Arguments args;
    // Arguments are parsed before any QApplication exists, so help and errors need no display.
    if (int code = parse(argc, argv, args); code >= 0)
        return code;
    // The environment and the attribute on the next line must be in place before QApplication is
    // constructed and the browser engine starts.
    prepare_browser_engine();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vestrel-gui"));
    QApplication::setDesktopFileName(QStringLiteral("vestrel-gui"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("vestrel-gui"))); // installed with the program
    // The message boxes' buttons in the user's language.
    vestrel::app::install_translations();

    std::unique_ptr<vestrel::Simulator> simulator;
    if (args.demo) {
        vestrel::SimulatorOptions options;
        options.generator.files = 600;
        options.generator.directories = 60;
        options.generator.duplicate_share = 0.25;
        options.generator.large_directories = 1;
        options.user = "demo";
        options.password = demo_password();
        options.delete_interval_ms = 10;
        simulator = std::make_unique<vestrel::Simulator>(options);
        // A start that returns 0 is the failure case: the error is reported and no window opens.
        if (simulator->start() == 0) {
            std::fprintf(stderr, "vestrel-gui: the simulator could not start: %s\n",
                         simulator->error().c_str());
            return 69;
        }
        // The simulator's address replaces any --service origin.
        args.origin = simulator->url();
        std::fprintf(stderr, "vestrel-gui: a simulated service at %s; log in as \"%s\", password \"%s\"\n",
                     simulator->url().c_str(), simulator->user().c_str(), simulator->password().c_str());
    }

    vestrel::app::QtDesktop desktop;
    // The title must be registered before the login window opens, because make_window reads titles
    // only when it creates a window.
    if (simulator)
        desktop.set_window_title(vestrel::app::login_window_layout(),
                                 "Vestrel demo - user: " + simulator->user() +
                                     "  password: " + simulator->password() + "  (" + simulator->url() + ")");
    vestrel::app::Program program(desktop, args.origin);
    program.create_globals();
    // The routine holds program by reference. This works because both places that run it,
    // end_program and the line after exec, do so while program is still alive.
    desktop.set_shutdown_routine([&program] { program.release_globals(); });
    program.load_skin_library();
    program.open_login_window();
    QApplication::exec();
    desktop.run_shutdown_routine();
    std::fflush(nullptr);
    // As in end_program, the destructors of program, desktop, app and simulator never run.
    std::quick_exit(0);
}
