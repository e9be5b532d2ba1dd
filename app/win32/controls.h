#pragma once
// The controls of a Win32 window, one class per kind: each makes its own child window from its layout and
// answers the presenter's calls its own way (a browser navigates where a label takes a caption, an edit box
// takes appends). A window holds them in its layout's order; make_control picks the class for a kind.

#include "app/win32/pictures.h"
#include "app/window_view.h"

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vestrel::app::win32 {

using Clock = std::chrono::steady_clock;

// What a control needs of the window it is in.
class ControlHost {
public:
    virtual ~ControlHost() = default;
    virtual HWND window() const = 0;
    virtual int dpi() const = 0;
    virtual HFONT font() const = 0;
    // The window's font in bold (a list view's heading rows).
    virtual HFONT bold_font() const = 0;
    // The presenter of the window, for the events a control reports and the rows a list view asks for.
    virtual WindowEvents& events() = 0;
    virtual Pictures& pictures() = 0;
    // The window handle of the group box named `name`, or the window's own when there is none.
    virtual HWND parent_window(std::string_view name) = 0;
    // An edit box has appends to hand over.
    virtual void appends_waiting() = 0;
};

// Window timers of the controls: the layout's timers count from this, by layout index.
inline constexpr UINT_PTR layout_timer_base = 100;
// What a control posts its window to be called back (Control::deferred) once the messages before it are
// handled; wParam is the control's id.
inline constexpr UINT control_message = WM_APP + 16;

class Control {
public:
    Control(ControlHost& host, const ControlLayout& layout, int index);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const ControlLayout& layout() const { return layout_; }
    std::string_view name() const { return layout_.name; }
    HWND hwnd() const { return hwnd_; }

    // Makes the control's window (or, for a timer, starts it), as its layout says.
    virtual void create();
    // The window has gone, and the control's window with it.
    void window_gone() { hwnd_ = nullptr; }

    virtual void set_text(const std::string& text);
    virtual std::string text();
    virtual void append_text(const std::string& text) { (void)text; }
    // Hands pending appends to the control until `deadline`; false when some are left.
    virtual bool flush_appends(Clock::time_point deadline) {
        (void)deadline;
        return true;
    }
    void set_visible(bool visible);
    void set_enabled(bool enabled);
    void move(int left, int top);
    virtual void set_picture(Picture picture) { (void)picture; }
    virtual bool is_checked() { return false; }
    virtual void set_checked(bool checked) { (void)checked; }
    virtual void set_items(const std::vector<std::string>& items) { (void)items; }
    virtual int selected() { return -1; }
    virtual void select(int index) { (void)index; }
    virtual void set_row_count(std::size_t rows) { (void)rows; }
    virtual void set_timer(int period_ms) { (void)period_ms; }
    // Whether a BN_CLICKED from the control is a click its presenter hears of.
    virtual bool clickable() const { return false; }
    // A notification of the control's in WM_COMMAND (its code); by default a click when clickable.
    virtual void command(WORD code);
    // A WM_NOTIFY from the control; what the window procedure returns.
    virtual LRESULT notify(NMHDR& header) {
        (void)header;
        return 0;
    }
    // The control_message it posted has come.
    virtual void deferred() {}
    // WM_DRAWITEM for an owner-drawn control.
    virtual void draw(const DRAWITEMSTRUCT& item) { (void)item; }
    // Places the control again, at the window's DPI and in its font (after a DPI change).
    virtual void place();

protected:
    struct WindowStyle {
        const wchar_t* window_class;
        DWORD style = 0, ex_style = 0;
    };
    // The class and styles of the control's window (WS_CHILD, WS_CLIPSIBLINGS and WS_VISIBLE are added).
    virtual WindowStyle window_style() const { return {L"STATIC"}; }
    // What the control's window gets with its WM_NCCREATE.
    virtual void* window_param() { return nullptr; }
    // Makes the control's window with `text` inside `parent`; `param` goes to its WM_NCCREATE.
    HWND make_window(const WindowStyle& style, const std::wstring& text, HWND parent, void* param = nullptr);
    // Gives a new control window the window's font, its drawn area and its name.
    void finish_window();
    void clip_to_drawn_area();
    // Names the window with the layout name (control_name_property), for a program outside.
    void mark_name();
    int scale(int pixels) const;
    // The height the control's window is made with, in pixels at 96 DPI (a drop-down list's includes its
    // list).
    virtual int window_height() const { return layout_.height; }

    ControlHost& host_;
    const ControlLayout& layout_;
    const int index_;
    HWND hwnd_ = nullptr;
    int left_, top_; // the current place at 96 DPI (move changes it)
};

std::unique_ptr<Control> make_control(ControlHost& host, const ControlLayout& layout, int index);

// Registers the window class of picture boxes and the common controls' classes (the list view); once per
// process, before the first window.
void register_control_classes();

} // namespace vestrel::app::win32
