// The Linux desktop program under load, in-process on a virtual display (bench/app/gui-responsiveness-qt):
//   - start to a usable login window: from main() to the sign-in form of nimbara-sim loaded in the login
//     window's browser and painted;
//   - the window thread's answers while a run lists FILES files and deletes the duplicates (a quarter) with
//     "输出重复" ticked, no delete delay and THREADS workers: a thread posts a job to the window thread every
//     10 ms and records how long it waited to run (p50, p99, max);
//   - the program's peak memory (VmHWM; the browser engine's own processes are not counted) and the output
//     box's lines at the end.
//   desktop_qt_bench NIMBARA_SIM [FILES [THREADS]]
#include "app/program.h"
#include "app/qt/desktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` about every 5 ms, running a local event loop in between so the window thread keeps
// painting, loading pages and running posted jobs while it waits. It gives false once more than
// `timeout_ms` has passed; the check comes before each wait, so the last wait may overrun by a few
// milliseconds.
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeout_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Finds a window's control by its object name, the control's own name from its layout, as a T;
// null when the window is null or no child of that type has the name.
template <typename T = QWidget>
T* control(QWidget* window, const char* name) {
    return window ? window->findChild<T*>(QString::fromUtf8(name)) : nullptr;
}

// Reads the number after `key` on the first line of /proc/self/status that starts with it; atol
// skips the blanks and stops at " kB", so "VmHWM:   204800 kB" gives 204800. Gives -1 when no line
// has the key.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

// Rounds p over the sorted copy's last index: with 201 values, p = 0.99 picks index 198 and p =
// 1.0 the maximum. No values give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    const Clock::time_point start = Clock::now();
    if (argc < 2) {
        std::fprintf(stderr, "usage: desktop_qt_bench NIMBARA_SIM [FILES [THREADS]]\n");
        return 64;
    }
    const std::string sim_program = argv[1];
    // Defaults are 100000 files and 100 threads; the thread count stays text because it is typed
    // into the window's edit box.
    const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
    const std::string threads = argc > 3 ? argv[3] : "100";
    auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };

    // The last argument 0 leaves a value the caller already set in place. These must be set before
    // QApplication exists, as must the shared OpenGL attribute the web engine needs.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // The simulator, a program of its own; its first line names its URL.
    QProcess sim;
    // The simulator gets SIGTERM when this process dies, so it does not outlive a run that crashes
    // or times out.
    sim.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    // Only the simulator's standard output is read, for its URL line; its errors go nowhere.
    sim.setStandardErrorFile(QProcess::nullDevice());
    sim.start(QString::fromStdString(sim_program),
              {"--port", "0", "--generate",
               QString("files=%1,dirs=%2,duplicates=0.25").arg(files).arg(files / 100 + 1),
               "--delete-interval-ms", "0"});
    QElapsedTimer sim_wait;
    sim_wait.start();
    // Waits up to two minutes for the simulator's first line.
    while (!sim.canReadLine() && sim_wait.elapsed() < 120000)
        sim.waitForReadyRead(100);
    std::string url = sim.readLine().toStdString();
    if (url.find("http") == std::string::npos) {
        std::fprintf(stderr, "desktop_qt_bench: nimbara-sim did not start\n");
        return 69;
    }
    // Keeps the line from its URL on and drops the line ending.
    url = url.substr(url.find("http"));
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r'))
        url.pop_back();
    // The simulator's start time is taken off the start-to-login figure and printed on its own.
    const double sim_seconds = seconds_since(start);

    vestrel::app::QtDesktop desktop;
    vestrel::app::Program program(desktop, url);
    // Globals are made before the shutdown routine that releases them is registered, and the skin
    // library is loaded before the first window opens.
    program.create_globals();
    desktop.set_shutdown_routine([&program] { program.release_globals(); });
    program.load_skin_library();
    const Clock::time_point window_start = Clock::now();
    program.open_login_window();
    QWidget* login = desktop.window_widget(vestrel::app::login_window_layout());
    auto* browser = control<QWebEngineView>(login, "超文本浏览框_登陆");
    // Usable: the form is there, the page has loaded and its script answers.
    if (!wait_for([&] { return browser->page()->title() == QStringLiteral("Nimbara - sign in"); }, 60000))
        return 1;
    QString state;
    // The page title alone can come before the page has finished loading; readyState is asked
    // until it answers "complete", each answer awaited up to 10 s before asking again.
    while (state != QStringLiteral("complete")) {
        bool answered = false;
        browser->page()->runJavaScript(QStringLiteral("document.readyState"), [&](const QVariant& v) {
            state = v.toString();
            answered = true;
        });
        wait_for([&] { return answered; }, 10000);
    }
    std::printf(
        "start to a usable login window: %.2f s from main(), without the %.2f s of starting nimbara-sim "
        "(%.2f s from opening the window, its 500 ms wait included)\n",
        seconds_since(start) - sim_seconds, sim_seconds, seconds_since(window_start));

    // Sign in inside the page, then "开始瘦身".
    browser->page()->runJavaScript(
        QStringLiteral("document.querySelector('input[name=username]').value = 'demo';"
                       "document.querySelector('input[name=password]').value = 'demo';"
                       "document.querySelector('form').submit();"));
    // The disk page's title shows the sign-in went through inside the browser; only then is 按钮_进入
    // pressed.
    if (!wait_for([&] { return browser->page()->title() == QStringLiteral("Nimbara - my disk"); }, 60000))
        return 1;
    control<QAbstractButton>(login, "按钮_进入")->click();
    QWidget* main = nullptr;
    // The assignment inside the check keeps the main window's widget once it exists.
    if (!wait_for([&] { return (main = desktop.window_widget(vestrel::app::main_window_layout())); }, 10000))
        return 1;

    // Every message box the run shows has its OK pressed 20 ms after it appears, so no box holds
    // the run; the box is the timer's context, so the press is dropped if the box is gone first.
    desktop.qt_message_boxes().before_show = [](QMessageBox& box, const std::string&, const std::string&,
                                                vestrel::app::BoxStyle) {
        QTimer::singleShot(20, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
    };
    control<QLineEdit>(main, "编辑框_线程数")->setText(QString::fromStdString(threads));
    control<QLineEdit>(main, "编辑框_延迟")->setText(QStringLiteral("0"));
    control<QCheckBox>(main, "输出重复")->setChecked(true);

    // The prober: a job posted to the window thread every 10 ms, timed from posting to running.
    std::mutex lock;
    std::vector<double> waits_ms;
    std::atomic<bool> probing{true};
    // Posts a job every 10 ms; each job, run on the window thread, records the delay from its
    // posting. The mutex guards the list between those jobs and the main thread's copy below.
    std::thread prober([&] {
        while (probing.load()) {
            const Clock::time_point posted = Clock::now();
            desktop.post([&, posted] {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                std::lock_guard<std::mutex> g(lock);
                waits_ms.push_back(ms);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // Resident memory before the run, to set beside the peak and the end figure.
    const long rss_before_run = status_kib("VmRSS:");
    const Clock::time_point run_start = Clock::now();
    control<QAbstractButton>(main, "按钮_执行")->click();
    auto* log = control<QPlainTextEdit>(main, "编辑框_日志");
    // The run is finished when the log shows its end line; it is given up to an hour.
    const bool finished = wait_for(
        [&] { return log->toPlainText().contains(QString::fromUtf8(">>程序运行完毕")); }, 3600 * 1000);
    const double run_seconds = seconds_since(run_start);
    probing = false;
    prober.join();
    // Pumps another 100 ms so jobs the prober already posted run before their waits are copied.
    wait_for([] { return false; }, 100);

    auto* output = control<QPlainTextEdit>(main, "编辑框_输出");
    // Lines after "[重复文件]" that are not empty count as duplicate paths, and lines after "[文件删除]"
    // holding "删除文件+1" count as deletes.
    const QStringList lines = output->toPlainText().split(QLatin1Char('\n'));
    int section = 0, duplicate_paths = 0, deletes = 0;
    for (const QString& line : lines) {
        if (line == QStringLiteral("[重复文件]"))
            section = 1;
        else if (line == QStringLiteral("[文件删除]"))
            section = 2;
        else if (section == 1 && !line.isEmpty())
            ++duplicate_paths;
        else if (section == 2 && line.contains(QStringLiteral("删除文件+1")))
            ++deletes;
    }
    // Copied under the lock, since a late job may still add a wait on the window thread.
    std::vector<double> waits;
    {
        std::lock_guard<std::mutex> g(lock);
        waits = waits_ms;
    }
    std::printf("run of %d files with %s threads: %s in %.1f s\n", files, threads.c_str(),
                finished ? "finished" : "NOT finished", run_seconds);
    std::printf("window thread, %zu posted jobs: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", waits.size(),
                percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1.0));
    std::printf(
        "program memory: %.1f MiB before the run, peak %.1f MiB, %.1f MiB at the end (VmRSS, VmHWM)\n",
        static_cast<double>(rss_before_run) / 1024, static_cast<double>(status_kib("VmHWM:")) / 1024,
        static_cast<double>(status_kib("VmRSS:")) / 1024);
    std::printf("output box: %lld lines, %d duplicate paths, %d deletes\n",
                static_cast<long long>(lines.size()), duplicate_paths, deletes);
    std::fflush(stdout);
    // The simulator is stopped and given up to 5 s to end before the process does.
    sim.terminate();
    sim.waitForFinished(5000);
    // quick_exit ends without running the destructors of locals or statics; the code is 0 only
    // when the run finished.
    std::quick_exit(finished ? 0 : 1);
}
