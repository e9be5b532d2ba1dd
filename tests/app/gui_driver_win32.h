#pragma once
// Drives another process's Vestrel windows from outside, through window messages only: finds a window by
// its title, lists its controls (class, id, layout name, text, place in the window's client area, shown,
// enabled, picture), clicks, types, closes, answers message boxes, and measures how fast the window thread
// answers. The test program and the console driver (vestrel-gui-driver.exe) share it.

#include "app/win32/text.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace vestrel::testing {

struct ControlInfo {
    HWND hwnd = nullptr;
    std::string cls;
    int id = 0;
    std::string name; // the layout name, when the view set it
    std::string text;
    RECT rect{};         // in the top window's client area
    bool visible = true; // the control's own WS_VISIBLE
    bool enabled = true;
    int picture = -1; // static_cast<int>(app::Picture), -1 when none is set
};

struct BoxInfo {
    HWND hwnd = nullptr;
    std::string title, text;
};

// The program's own conversions to and from UTF-16.
using app::win32::narrow;
using app::win32::wide;

// A showing top-level Vestrel window with this title (UTF-8; "" for the untitled login window), of any
// process or of `process` only. Polls until `timeout_ms` has passed.
HWND find_window(const std::string& title, int timeout_ms = 0, DWORD process = 0);
std::vector<ControlInfo> controls(HWND window);
std::optional<ControlInfo> control(HWND window, const std::string& name_or_text);
// The window's outer rectangle (screen).
RECT outer_rect(HWND window);
std::string text_of(HWND hwnd);

// Posts the click (the driver must not block in the program's modal loops).
bool click(HWND window, const std::string& name_or_text);
bool set_text(HWND window, const std::string& name_or_text, const std::string& text);
void close_window(HWND window);
void press_escape(HWND window);

// The program's message box (class #32770) that is showing, waiting up to `timeout_ms`.
std::optional<BoxInfo> find_box(int timeout_ms, DWORD process = 0);
// Presses OK (or Cancel) on it.
void answer_box(const BoxInfo& box, bool ok);

// ---- List views, drop-downs and list boxes of another process. A list view's rows are read through memory
// lent in the program's process (its owner-data rows exist only as the program answers for them).

// The rows' count of a list view, or -1.
int list_row_count(HWND list);
// Row `row`'s cell texts (`columns` of them) as the list view shows them.
std::vector<std::string> list_row(HWND list, int row, int columns);
// The selected row, or -1.
int list_selected(HWND list);
// Scrolls the row into view and posts a click (or a double click) on it as the mouse would.
bool click_list_row(HWND list, int row, bool twice);

// The items of a combo box or list box.
std::vector<std::string> items(HWND box);
// Selects the item as the user would: the control's own selection, then the notification it sends its window.
bool choose_item(HWND box, int index);

// Puts a persistent cookie (one with an expiry date) into WinINet, where a running program sees it.
bool put_cookie(const std::string& url, const std::string& name, const std::string& value);
// Logs in to the simulator at `origin` through its form (demo / demo) and puts every cookie it sets into
// WinINet as put_cookie does; the cookie texts never leave the process. Returns their number.
int log_in_to_simulator(const std::string& origin);

// Round trips of SendMessageTimeout(WM_NULL) to the window's thread, in microseconds, `count` of them
// `interval_ms` apart; a timed-out message counts as its whole time-out.
std::vector<double> ping(HWND window, int count, int interval_ms, int timeout_ms = 5000);

} // namespace vestrel::testing
