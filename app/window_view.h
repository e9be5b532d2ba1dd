#pragma once
// What the desktop program's presenters need of a platform: a window they can change by control name, the
// user's answers to message boxes, and the few program-wide services (open a window, pumped wait, end the
// program, run a job on the window thread). The presenters hold every handler's behaviour; a platform view
// (Win32, Qt) builds each window from its WindowLayout, forwards the window's events to its presenter and
// only draws. Nothing here names a platform idea: controls are named by the window's own names, places and
// sizes are pixels at 96 DPI (a view scales them), texts are UTF-8.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "web/cookie_store.h"

namespace vestrel::app {

// The pictures the windows show, all built into the program (assets/).
enum class Picture {
    none,
    wechat,           // donation window, "微信"
    alipay,           // donation window, "支付宝"
    qq,               // donation window, "QQ" (shown first)
    stage_mark,       // the mark of a finished stage row
    loading,          // the animated loading mark (16 frames)
    decoration_left,  // main window strip 图片框1
    decoration_right, // main window strip 图片框2
    donate_button,    // the picture of the main window's 图形按钮1
};

enum class ControlKind {
    label,
    button,
    picture_button,
    check_box,
    group_box,
    picture_box,
    edit_integer, // single line, digits only (a view may still hold other text set by code)
    edit_log,     // multi-line, read-only, vertical scroll bar
    edit_output,  // multi-line, vertical and horizontal scroll bars
    timer,        // no window; period_ms > 0 runs it from the window's creation
    browser,      // the embedded web browser; text is its start URL
};

// A rectangle in pixels at 96 DPI.
struct Area {
    int left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

struct ControlLayout {
    std::string_view name; // the control's own name ("按钮_执行")
    ControlKind kind;
    int left, top, width, height; // pixels at 96 DPI; inside `parent` when it is not empty
    std::string_view text;        // initial text (a browser's start URL is filled in by the presenter)
    std::string_view parent = {}; // the group box that holds it, or empty for the window
    bool hidden = false;
    Picture picture = Picture::none;
    int period_ms = 0; // timers
    // Where the layout's own places overlap, the part of the control's rectangle it draws in (and takes
    // clicks in), relative to its left and top: the control keeps its place and size, but draws nothing
    // over the control beside it, and a picture is drawn whole inside this part. Empty: the whole rectangle.
    Area drawn = {};
};

// The part of a control's rectangle it draws in, relative to its left and top.
inline Area drawn_area(const ControlLayout& control) {
    return control.drawn.empty() ? Area{0, 0, control.width, control.height} : control.drawn;
}

struct WindowLayout {
    std::string_view title;
    int left, top, width, height;            // the window's outer rectangle, pixels at 96 DPI
    std::span<const ControlLayout> controls; // in the window's own order
};

// The three windows, control for control (window_layouts.cpp).
const WindowLayout& login_window_layout();
const WindowLayout& main_window_layout();
const WindowLayout& donation_window_layout();

// One open window as its presenter sees it. Every call is made on the window thread.
class WindowView {
public:
    virtual ~WindowView() = default;
    virtual void set_text(std::string_view control, const std::string& text) = 0;
    virtual std::string text(std::string_view control) = 0;
    // Appends to an edit box's text (the view may batch appends; their order is kept).
    virtual void append_text(std::string_view control, const std::string& text) = 0;
    virtual void set_visible(std::string_view control, bool visible) = 0;
    virtual void set_enabled(std::string_view control, bool enabled) = 0;
    // Moves a control, keeping its size; left/top as in its layout (inside its group box when it has one).
    virtual void move(std::string_view control, int left, int top) = 0;
    virtual void set_picture(std::string_view control, Picture picture) = 0;
    virtual bool is_checked(std::string_view control) = 0;
    // A timer's period; 0 stops it.
    virtual void set_timer(std::string_view control, int period_ms) = 0;
    // Destroys the window (its presenter's `closing` is not called for a close asked by the presenter).
    virtual void close() = 0;
};

// Message boxes by their style numbers.
enum class BoxStyle : int {
    ok_cancel = 1,    // question, OK and Cancel
    error = 16,       // error icon, OK
    information = 64, // information icon, OK
};
enum class BoxAnswer { ok, cancel };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal, over `owner`, the window the box belongs to (null: none); the window thread keeps handling
    // messages (posted jobs included) while it is open. Closing the box without choosing answers cancel
    // (style 1) or ok (the others).
    virtual BoxAnswer show(WindowView* owner, const std::string& text, const std::string& title,
                           BoxStyle style) = 0;
};

// The events a window hands to its presenter, all on the window thread.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // The window and its controls exist, laid out as the layout says; `view` is valid until the window is
    // destroyed. Timers with a period in the layout are already running.
    virtual void created(WindowView& view) = 0;
    virtual void first_activated() {}
    virtual void clicked(std::string_view control) { (void)control; }
    virtual void timer_elapsed(std::string_view timer) { (void)timer; }
    // The user asked to close the window (its close control); the window is destroyed after this returns
    // unless the program ends first.
    virtual void closing() {}
    virtual void escape_pressed() {}
};

// Program-wide services of the platform, all called on the window thread.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens a window (not modal, no owner), calls events.created, shows it, and returns its view. Setting a
    // browser control's text navigates it to that URL.
    virtual WindowView& open_window(const WindowLayout& layout, WindowEvents& events) = 0;
    // Opens a window modally (no owner named) and returns when it has been closed.
    virtual void run_modal(const WindowLayout& layout, WindowEvents& events) = 0;
    virtual MessageBoxes& message_boxes() = 0;
    // The browser control's cookie store (WinINet on Windows, the browser profile's store on Linux).
    virtual CookieStore& cookie_store() = 0;
    // Called right after a skin was handed to the skin engine: a platform without the engine applies the skin
    // file itself (Qt); the Win32 view does nothing.
    virtual void skin_attached(std::span<const std::uint8_t> skin) { (void)skin; }
    // Waits `milliseconds` (by the tick count) while handling the window thread's messages.
    virtual void pumped_wait(int milliseconds) = 0;
    // Ends the program with `code`: runs the registered shutdown routine once, then ends the process.
    [[noreturn]] virtual void end_program(int code) = 0;
    // Runs `job` on the window thread, in the order of posting; safe from any thread, and carried out while
    // the window thread sits in a modal message box or window too.
    virtual void post(std::function<void()> job) = 0;
};

} // namespace vestrel::app
