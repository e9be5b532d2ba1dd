#pragma once
// What the desktop program's presenters need of a platform: a window they can change by control name, the
// user's answers to message boxes, and the few program-wide services (open a window, pumped wait, end the
// program, run a job on the window thread). The presenters hold every handler's behaviour; a platform view
// (Win32, Qt) builds each window from its WindowLayout, forwards the window's events to its presenter and
// only draws. Nothing here names a platform idea: controls are named by the window's own names, places and
// sizes are pixels at 96 DPI (a view scales them), texts are UTF-8.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/cookie_store.h"

namespace vestrel::app {

class SettingsStore; // app/desktop_settings.h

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
    edit_text,    // single line, any text; each change is reported (WindowEvents::text_changed)
    combo_box,    // a drop-down list to choose one item from (not editable); text is unused
    list_box,     // a one-column list of items, one selectable
    // A list of rows in columns that the view does not hold: it asks the presenter for the rows it draws
    // (WindowEvents::list_row), so a million rows cost no more than the ones on screen. One row is
    // selectable; a row's tooltip shows over it.
    list_view,
};

// A list view's column: its heading and width (pixels at 96 DPI).
struct ListColumn {
    std::string_view title;
    int width;
};

// One row of a list view as its presenter gives it.
struct ListRow {
    std::vector<std::string> cells; // one per column; missing ones are empty
    std::string tooltip;            // empty: none
    bool heading = false;           // a row that heads the rows after it (drawn bold)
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
    bool checked = false;                     // check boxes: ticked when the window is made
    std::span<const ListColumn> columns = {}; // list views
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

// The windows, control for control (window_layouts.cpp).
const WindowLayout& login_window_layout();
const WindowLayout& main_window_layout();
const WindowLayout& donation_window_layout();
// The review of a run's deletions before any is sent ("删除预览"), modal over the main window.
const WindowLayout& review_window_layout();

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
    virtual void set_checked(std::string_view control, bool checked) = 0;
    // A combo box's or list box's items (the selection is cleared).
    virtual void set_items(std::string_view control, const std::vector<std::string>& items) = 0;
    // The selected item of a combo box or list box, or row of a list view; -1 when none.
    virtual int selected(std::string_view control) = 0;
    // Selects an item or row (-1: none) and shows it; no selection_changed follows.
    virtual void select(std::string_view control, int index) = 0;
    // A list view's number of rows; every row shown is asked for again (WindowEvents::list_row), so this is
    // also how a presenter redraws rows whose contents changed. The selection is kept when still in range.
    virtual void set_row_count(std::string_view control, std::size_t rows) = 0;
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
    // A list view's row `row` (below its row count), asked for as the view draws it.
    virtual ListRow list_row(std::string_view control, std::size_t row) {
        (void)control, (void)row;
        return {};
    }
    // A double click on a list view's row, or Enter on its selected row.
    virtual void double_clicked(std::string_view control, std::size_t row) { (void)control, (void)row; }
    // The user changed the selection of a combo box, list box or list view.
    virtual void selection_changed(std::string_view control) { (void)control; }
    // The user changed an edit box's text (edit_text).
    virtual void text_changed(std::string_view control) { (void)control; }
};

// Program-wide services of the platform, all called on the window thread.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens a window (not modal, no owner), calls events.created, shows it, and returns its view. Setting a
    // browser control's text navigates it to that URL.
    virtual WindowView& open_window(const WindowLayout& layout, WindowEvents& events) = 0;
    // Opens a window modally and returns when it has been closed. With an owner, the window belongs to it,
    // opens centred over it, and the owner takes no input while it is open.
    virtual void run_modal(const WindowLayout& layout, WindowEvents& events, WindowView* owner = nullptr) = 0;
    // Asks the user where to save a file (the system's save dialog, over `owner`), suggesting `file_name`
    // in the user's documents folder; the chosen path (UTF-8), or nothing when the user cancelled. An
    // existing file is only chosen once the user has agreed to replace it.
    virtual std::optional<std::string> choose_save_path(WindowView* owner, const std::string& title,
                                                        const std::string& file_name) = 0;
    // The user's remembered settings (app/desktop_settings.h): the registry under HKCU\Software\Vestrel on
    // Windows, QSettings in the user's config folder on Linux.
    virtual SettingsStore& settings_store() = 0;
    // The folder that holds the run records (one folder per run inside it): %LOCALAPPDATA%\Vestrel\runs on
    // Windows, $XDG_DATA_HOME/vestrel/runs (~/.local/share/vestrel/runs) on Linux. UTF-8; it may not exist
    // yet. Empty when the platform has no such folder for this user.
    virtual std::string runs_folder() = 0;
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
