#pragma once
// The desktop program's windows over Win32: every window built from its WindowLayout, its events handed to
// its presenter, message boxes, the job queue of the window thread, the message loops and the program's
// end. Texts cross into UTF-16 at the view's edge (text.h); sizes are scaled from 96 DPI to the monitor's.

#include "app/desktop_settings.h"
#include "app/window_view.h"

#include <functional>
#include <memory>
#include <optional>

namespace vestrel::app {

class Win32Desktop final : public Desktop {
public:
    // Declares the process DPI aware, starts GDI+, OLE and the browser control's host; call first, on the
    // thread that becomes the window thread.
    Win32Desktop();
    // Destroys the windows still open and frees every window.
    ~Win32Desktop() override;
    Win32Desktop(const Win32Desktop&) = delete;
    Win32Desktop& operator=(const Win32Desktop&) = delete;

    // The routine run once when the program ends, however it ends.
    void set_shutdown_routine(std::function<void()> routine);
    // The message loop; returns when no window is left (or WM_QUIT), after the shutdown routine has run.
    // Destroyed windows are freed here, between messages, where no handler can still hold their views.
    int run_message_loop();

    WindowView& open_window(const WindowLayout& layout, WindowEvents& events) override;
    void run_modal(const WindowLayout& layout, WindowEvents& events, WindowView* owner = nullptr) override;
    std::optional<std::string> choose_save_path(WindowView* owner, const std::string& title,
                                                const std::string& file_name) override;
    // The registry under HKEY_CURRENT_USER\Software\Vestrel.
    SettingsStore& settings_store() override;
    // %LOCALAPPDATA%\Vestrel\runs (the user's local application data folder, as the system names it).
    std::string runs_folder() override;
    MessageBoxes& message_boxes() override;
    CookieStore& cookie_store() override;
    void pumped_wait(int milliseconds) override;
    [[noreturn]] void end_program(int code) override;
    void post(std::function<void()> job) override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<SettingsStore> settings_;
};

} // namespace vestrel::app
