#pragma once
// The Qt 6 view of the desktop program (Linux): the Desktop, the windows and the message boxes over Qt
// Widgets, the login browser over Qt WebEngine with an off-the-record profile, the skins as a palette.
//
// One QApplication must exist before a QtDesktop is made; everything runs on its thread. Places and sizes
// of the layouts are device-independent pixels: Qt scales them on a high-DPI screen.

#include "app/window_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

class QFont;
class QMessageBox;
class QWebEngineProfile;
class QWidget;

namespace vestrel::app {

class QtMessageBoxes : public MessageBoxes {
public:
    BoxAnswer show(WindowView* owner, const std::string& text, const std::string& title,
                   BoxStyle style) override;

    // For tests: called with every box, laid out, just before it runs modally. A test records it and
    // arranges the answer (a timer that clicks one of its buttons).
    std::function<void(QMessageBox& box, const std::string& text, const std::string& title, BoxStyle style)>
        before_show;
};

class QtDesktop : public Desktop {
public:
    QtDesktop();
    ~QtDesktop() override;
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;

    WindowView& open_window(const WindowLayout& layout, WindowEvents& events) override;
    void run_modal(const WindowLayout& layout, WindowEvents& events) override;
    MessageBoxes& message_boxes() override { return boxes_; }
    CookieStore& cookie_store() override { return *cookies_; }
    void skin_attached(std::span<const std::uint8_t> skin) override;
    void pumped_wait(int milliseconds) override;
    [[noreturn]] void end_program(int code) override;
    void post(std::function<void()> job) override;

    QtMessageBoxes& qt_message_boxes() { return boxes_; }
    QWebEngineProfile& profile() { return *profile_; }

    // The routine end_program runs before the process ends; run_shutdown_routine runs it at most once.
    void set_shutdown_routine(std::function<void()> routine) { shutdown_ = std::move(routine); }
    void run_shutdown_routine();

    // A title of the program's own for windows of `layout` (the demo names its login there).
    void set_window_title(const WindowLayout& layout, std::string title);

    // The top-level widget of the open window of `layout`, or null (tests, screenshots).
    QWidget* window_widget(const WindowLayout& layout) const;

private:
    class Window;
    Window* make_window(const WindowLayout& layout, WindowEvents& events);
    void forget(Window* window);

    QtMessageBoxes boxes_;
    QWebEngineProfile* profile_;
    std::unique_ptr<CookieStore> cookies_;
    std::function<void()> shutdown_;
    bool shut_down_ = false;
    std::vector<std::pair<const WindowLayout*, std::string>> titles_;
    std::vector<std::pair<const WindowLayout*, Window*>> open_;
};

// Applies a ".SHE" skin file to the whole application as a palette and a style sheet; the font stays the
// program's (program_font), the one the layouts were made for. False, and nothing changed, when the file
// cannot be read.
bool apply_skin(std::span<const std::uint8_t> skin);

// The font of the program's windows: a CJK face 12 pixels high (the QtDesktop sets it for the application).
QFont program_font();

// Loads Qt's translations for the user's language into the application (qApp must exist). False when the
// machine has none for it.
bool install_translations();

} // namespace vestrel::app
