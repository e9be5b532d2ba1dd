#pragma once
// The login window: the service's pages in the browser control, then the login cookies taken out of the
// browser's cookie store. Everything runs on the window thread; the cookies are written into the scan state
// before the main window (and so any run) exists.

#include "app/window_view.h"

namespace vestrel::app {

class Program;

class LoginPresenter : public WindowEvents {
public:
    explicit LoginPresenter(Program& program) : program_(program) {}

    void created(WindowView& view) override;
    void first_activated() override;
    void clicked(std::string_view control) override;
    void escape_pressed() override;

    // "开始瘦身": takes the cookies when they hold the login, else says so and leaves the window open.
    void login_check();

private:
    Program& program_;
    WindowView* view_ = nullptr;
    bool skin_attached_ = false;
    bool done_ = false;
};

} // namespace vestrel::app
