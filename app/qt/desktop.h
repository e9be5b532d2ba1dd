#pragma once
// The Qt 6 view of the desktop program (Linux): the Desktop, the windows and the message boxes over Qt
// Widgets, the login browser over Qt WebEngine with an off-the-record profile, the skins as a palette.
//
// One QApplication must exist before a QtDesktop is made; everything runs on its thread. Places and sizes
// of the layouts are device-independent pixels: Qt scales them on a high-DPI screen.

#include "app/desktop_settings.h"
#include "app/qt/application.h"
#include "app/qt/message_boxes.h"
#include "app/qt/pictures.h"
#include "app/qt/skin.h"
#include "app/qt/window.h"
#include "app/window_view.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class QEventLoop;
class QWebEngineProfile;
class QWidget;

namespace vestrel::app {

class QtDesktop : public Desktop, private qt::WindowHost {
public:
    QtDesktop();
    // Frees every window, then the browser profile.
    ~QtDesktop() override;
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;

    WindowView& open_window(const WindowLayout& layout, WindowEvents& events) override;
    void run_modal(const WindowLayout& layout, WindowEvents& events, WindowView* owner = nullptr) override;
    std::optional<std::string> choose_save_path(WindowView* owner, const std::string& title,
                                                const std::string& file_name) override;
    // QSettings in the user's config folder (app/desktop_settings_qt.h), opened at the first call.
    SettingsStore& settings_store() override;
    // $XDG_DATA_HOME/vestrel/runs, or ~/.local/share/vestrel/runs.
    std::string runs_folder() override;
    MessageBoxes& message_boxes() override { return boxes_; }
    CookieStore& cookie_store() override { return *cookies_; }
    void skin_attached(std::span<const std::uint8_t> skin) override { apply_skin(skin); }
    void pumped_wait(int milliseconds) override;
    [[noreturn]] void end_program(int code) override;
    void post(std::function<void()> job) override;

    QtMessageBoxes& qt_message_boxes() { return boxes_; }
    QWebEngineProfile& profile() override { return *profile_; }

    // Applies a ".SHE" skin file to the whole application as a palette and a style sheet, and gives the
    // windows its accent band; the font stays the program's (program_font). False, and nothing changed, when
    // the file cannot be read.
    bool apply_skin(std::span<const std::uint8_t> skin) { return skin_.apply(skin); }

    // The routine end_program runs before the process ends; run_shutdown_routine runs it at most once.
    void set_shutdown_routine(std::function<void()> routine) { shutdown_ = std::move(routine); }
    void run_shutdown_routine();

    // A title of the program's own for windows of `layout` (the demo names its login there).
    void set_window_title(const WindowLayout& layout, std::string title);

    // The top-level widget of the open window of `layout`, or null (tests, screenshots).
    QWidget* window_widget(const WindowLayout& layout) const;

private:
    // ---- WindowHost
    qt::Pictures& pictures() override { return pictures_; }
    const qt::Skin& skin() const override { return skin_; }
    void call_presenter(const std::function<void()>& call) override;
    void window_closed(qt::Window& window) override;

    // Makes a window of `layout`, hidden, with the program's title for it if it has one.
    qt::Window& make_window(const WindowLayout& layout, WindowEvents& events);
    // Starts the window's timers and hands it to its presenter (WindowEvents::created).
    void hand_to_presenter(qt::Window& window, WindowEvents& events);
    // Frees the closed windows once no presenter call is under way (a presenter may still hold a closed
    // window's view on its stack, in a nested loop, and every call on it must stay harmless until then).
    void free_closed_windows();

    QtMessageBoxes boxes_;
    QWebEngineProfile* profile_;
    std::unique_ptr<CookieStore> cookies_;
    qt::Pictures pictures_;
    qt::Skin skin_;
    std::function<void()> shutdown_;
    bool shut_down_ = false;
    std::vector<std::pair<const WindowLayout*, std::string>> titles_;
    std::vector<std::unique_ptr<qt::Window>> windows_; // open, and closed ones not yet freed
    // The loops of run_modal, each waiting for its window to close.
    std::vector<std::pair<qt::Window*, QEventLoop*>> modal_loops_;
    int presenter_calls_ = 0;
    bool freeing_posted_ = false;
    // Posted jobs and the freeing of closed windows are events of this object: they go with the desktop.
    QObject event_target_;
    std::unique_ptr<SettingsStore> settings_;
};

} // namespace vestrel::app
