/*
 * Runs the login window's events on the window thread. On creation it wipes the service host's
 * cookies, points the browser at the home page and shows the enter button after a pumped
 * half-second wait. The enter button calls login_check, which accepts the host's cookies only when
 * they contain PANWEB, stores them in the scan state, wipes them from the store and hands over to
 * the main window. done_ limits that hand-over to one pass, and skin_attached_ limits the skin to
 * the first activation.
 */
#include "app/login_presenter.h"

#include "app/program.h"
#include "assets/constant_data.h"
#include "engine/service.h"

namespace vestrel::app {

namespace {
constexpr std::string_view enter_button = "按钮_进入";
constexpr std::string_view browser = "超文本浏览框_登陆";
} // namespace

void LoginPresenter::created(WindowView& view) {
    view_ = &view;
    Desktop& desktop = program_.desktop();
    // Wiped before the browser asks for the page, so the user always logs in afresh.
    clear_host_cookies(program_.service_host(), desktop.cookie_store());
    view.set_text(browser, home_page_url(program_.origin()));
    desktop.pumped_wait(500);
    view.set_visible(enter_button, true);
}

void LoginPresenter::first_activated() {
    if (skin_attached_)
        return;
    skin_attached_ = true;
    program_.attach(assets::login_skin());
}

void LoginPresenter::clicked(std::string_view control) {
    if (control == enter_button)
        login_check();
}

void LoginPresenter::escape_pressed() {
    program_.desktop().end_program(0);
}

void LoginPresenter::login_check() {
    if (done_ || view_ == nullptr)
        return;
    Desktop& desktop = program_.desktop();
    std::string cookies = read_host_cookies(program_.service_host(), desktop.cookie_store());
    // Without the marker nothing changes: the cookies stay in the store, a box tells the user, and
    // done_ stays false so the button can be pressed again.
    if (cookies.find("PANWEB") == std::string::npos) {
        desktop.message_boxes().show(view_, "读取网盘参数失败,请重试!", "抱歉,发生了一个错误",
                                     BoxStyle::information);
        return;
    }
    done_ = true;
    program_.scan_state().login_cookies = std::move(cookies);
    // From here on the program's own copy is the only one.
    clear_host_cookies(program_.service_host(), desktop.cookie_store());
    program_.open_main_window();
    // view_ is cleared before close() so that any login_check reached while the window closes
    // finds null and returns at once.
    WindowView* view = view_;
    view_ = nullptr;
    view->close();
}

} // namespace vestrel::app
