// The Qt desktop: the windows' lives, the window thread's loops and posted jobs, the program's end.
#include "app/qt/desktop.h"

#include "app/desktop_settings_qt.h"
#include "app/qt/text.h"
#include "web/cookie_store_qt.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vestrel::app {

// The profile is a child of qApp, yet the destructor deletes it itself, after the windows and the
// cookie store that use it. The style and font are set here, before any window exists.
QtDesktop::QtDesktop() : profile_(new QWebEngineProfile(qApp)) {
    // One look wherever the program runs, until a skin changes its colours: the Fusion style and the
    // program's font.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setFont(program_font());
    // No storage name: off the record, so nothing of the login is written to disk.
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Made only after the profile's cache and cookie policies are set; cookie_store() dereferences
    // it without a check, so it must exist from here until the destructor.
    cookies_ = make_qt_cookie_store(*profile_);
}

QtDesktop::~QtDesktop() {
    // Pages go before their profile.
    windows_.clear();
    // The order matters: windows first, then the cookie store, then the profile they were made
    // from.
    cookies_.reset();
    delete profile_;
}

qt::Window& QtDesktop::make_window(const WindowLayout& layout, WindowEvents& events) {
    qt::WindowHost& host = *this;
    // The vector owns each window through a unique_ptr, so the returned reference stays valid when
    // the vector grows. Only a later erase of closed windows ends it.
    qt::Window& window = *windows_.emplace_back(std::make_unique<qt::Window>(host, layout, events));
    // Layouts are matched by address, not by content. Every matching entry sets the title in turn,
    // so the title registered last for a layout wins.
    for (const auto& [l, title] : titles_)
        if (l == &layout)
            window.setWindowTitle(qt::qt_text(title));
    return window;
}

void QtDesktop::hand_to_presenter(qt::Window& window, WindowEvents& events) {
    window.start_timers();
    // The timers start before created runs. Because created runs inside call_presenter, a window
    // that the presenter closes during created stays allocated until that call returns.
    call_presenter([&] { events.created(window); });
}

WindowView& QtDesktop::open_window(const WindowLayout& layout, WindowEvents& events) {
    qt::Window& window = make_window(layout, events);
    hand_to_presenter(window, events);
    // A window closed during created is never shown. It is still returned, and the posted freeing
    // job removes it later.
    if (!window.closed()) {
        window.show();
        window.raise();
        window.activateWindow();
    }
    return window;
}

std::optional<std::string> QtDesktop::choose_save_path(WindowView* owner, const std::string& title,
                                                       const std::string& file_name) {
    auto* window = dynamic_cast<QWidget*>(owner);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // A null owner, a view that is not a widget, or a hidden window all give a dialog with no
    // parent.
    QFileDialog dialog(window != nullptr && window->isVisible() ? window : nullptr, qt::qt_text(title));
    dialog.setObjectName(QStringLiteral("save_dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("JSON 文件 (*.json)"), QStringLiteral("所有文件 (*)")});
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setDirectory(folder);
    dialog.selectFile(qt::qt_text(file_name));
    // Asking before an existing file is replaced is the dialog's default (no DontConfirmOverwrite).
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return qt::utf8(dialog.selectedFiles().front());
}

SettingsStore& QtDesktop::settings_store() {
    if (!settings_)
        settings_ = std::make_unique<QtSettingsStore>();
    return *settings_;
}

std::string QtDesktop::runs_folder() {
    // XDG_DATA_HOME when it names a folder (an absolute path), ~/.local/share otherwise.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value such as "data" is ignored, which gives ~/.local/share/vestrel/runs.
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return qt::utf8(data + QStringLiteral("/vestrel/runs"));
}

void QtDesktop::run_modal(const WindowLayout& layout, WindowEvents& events, WindowView* owner) {
    qt::Window& window = make_window(layout, events);
    auto* over = dynamic_cast<qt::Window*>(owner);
    // The owner counts only if it is a qt::Window that is still open; otherwise the window is
    // modal to the whole application.
    if (over != nullptr && !over->closed()) {
        // The owner's own window: modal to it alone, centred over it (the window manager adds its frame
        // around the layout's outer rectangle as it does for the owner).
        window.setParent(over, Qt::Window);
        window.setWindowModality(Qt::WindowModal);
        // Example: the owner's centre is at (500,400) and the window is 200×100, so the place is
        // (400,350). With a 30-pixel title bar the frame offset is (0,30), giving (400,320). This
        // is needed because move() places the frame's corner, while geometry() is the client area.
        QPoint place = over->geometry().center() - QPoint(window.width() / 2, window.height() / 2);
        const QPoint frame = over->geometry().topLeft() - over->frameGeometry().topLeft();
        place -= frame;
        if (QScreen* screen = over->screen()) {
            const QRect room = screen->availableGeometry();
            place.setX(
                std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - window.width())));
            place.setY(
                std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() - window.height())));
        }
        // The qualified call runs QWidget's move even if qt::Window declares its own.
        window.QWidget::move(place);
    } else {
        window.setWindowModality(Qt::ApplicationModal);
    }
    hand_to_presenter(window, events);
    if (window.closed())
        return;
    QEventLoop loop;
    // The loop is registered before exec, so window_closed can quit it. It is removed by the
    // loop's address, so nested modal windows each keep their own entry.
    modal_loops_.emplace_back(&window, &loop);
    window.show();
    window.raise();
    window.activateWindow();
    loop.exec();
    std::erase_if(modal_loops_, [&](const auto& modal) { return modal.second == &loop; });
}

void QtDesktop::call_presenter(const std::function<void()>& call) {
    struct Call {
        QtDesktop& desktop;
        // The counter keeps freeing from happening while any presenter call, however deeply
        // nested, is on the stack. The destructor also runs if call throws.
        explicit Call(QtDesktop& d) : desktop(d) { ++desktop.presenter_calls_; }
        ~Call() {
            // Only the outermost call, the one that brings the count back to zero, tries to free.
            if (--desktop.presenter_calls_ == 0)
                desktop.free_closed_windows();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
    } under_way(*this);
    call();
}

void QtDesktop::window_closed(qt::Window& window) {
    for (const auto& [modal, loop] : modal_loops_)
        if (modal == &window)
            loop->quit();
    free_closed_windows();
}

void QtDesktop::free_closed_windows() {
    // freeing_posted_ stops a second job from being posted while one is pending.
    if (presenter_calls_ > 0 || freeing_posted_ ||
        std::none_of(windows_.begin(), windows_.end(), [](const auto& window) { return window->closed(); }))
        return;
    // From the event loop, where nothing of the window is on the stack either.
    freeing_posted_ = true;
    QMetaObject::invokeMethod(
        &event_target_,
        [this] {
            freeing_posted_ = false;
            // This is checked again because the job may run inside a nested loop of a presenter
            // call. In that case nothing is freed, and that call's Call destructor tries again.
            if (presenter_calls_ == 0)
                std::erase_if(windows_, [](const auto& window) { return window->closed(); });
        },
        Qt::QueuedConnection);
}

void QtDesktop::pumped_wait(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    // If the inner loop returns early, a new one waits for the rest. Example: 100 ms with a return
    // at 60 ms leads to a second wait of 40 ms. Events, including posted jobs, run during the
    // wait.
    while (elapsed.elapsed() < milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(milliseconds - elapsed.elapsed()), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

void QtDesktop::run_shutdown_routine() {
    if (shut_down_)
        return;
    // The flag is set before the routine runs, so if the routine calls end_program it does not run
    // again.
    shut_down_ = true;
    if (shutdown_)
        shutdown_();
}

void QtDesktop::end_program(int code) {
    run_shutdown_routine();
    // quick_exit does not flush stdio buffers the way a normal exit does.
    std::fflush(nullptr);
    // Straight out: the browser engine's threads do not survive the static destructors of a normal exit.
    std::quick_exit(code);
}

void QtDesktop::post(std::function<void()> job) {
    QMetaObject::invokeMethod(
        &event_target_, [this, job = std::move(job)] { call_presenter(job); }, Qt::QueuedConnection);
}

void QtDesktop::set_window_title(const WindowLayout& layout, std::string title) {
    // This only affects windows made afterwards. Repeated calls for the same layout pile up, and
    // make_window ends with the last one.
    titles_.emplace_back(&layout, std::move(title));
}

QWidget* QtDesktop::window_widget(const WindowLayout& layout) const {
    for (const auto& window : windows_)
        if (&window->layout() == &layout && !window->closed())
            return window.get();
    return nullptr;
}

} // namespace vestrel::app
