/*
 * Builds a top-level window from its WindowLayout and turns its messages into the presenter's
 * events. create scales the window for its DPI, makes the fonts and makes one Control per layout
 * entry. proc binds the Window to its HWND through GWLP_USERDATA at WM_NCCREATE. handle then
 * passes child notifications to controls by id, and reports timers to the presenter by control
 * name. Closing and destruction go through destroy and gone to the host. The WindowView calls look
 * controls up by layout name. The presenter hears created before first_activated, whichever of
 * open and WM_ACTIVATE comes first.
 */
#include "app/win32/window.h"

#include "app/win32/text.h"
#include "app/win32/window_properties.h"

#include <commctrl.h>

#include <algorithm>

namespace vestrel::app::win32 {

Window::Window(WindowHost& host, const WindowLayout& layout, WindowEvents& events)
    : host_(host), layout_(layout), events_(events) {}

// The window owns both fonts. make_font frees each pair it replaces, so only the current pair is
// left to delete here.
Window::~Window() {
    if (font_ != nullptr)
        DeleteObject(font_);
    if (bold_font_ != nullptr)
        DeleteObject(bold_font_);
}

namespace {

// Where a window of `width` x `height` goes centred over `owner`, kept inside the owner's monitor's work
// area.
POINT centred_over(HWND owner, int width, int height) {
    RECT o{};
    GetWindowRect(owner, &o);
    // This centres the window on the owner's rectangle. For example, an owner spanning x 100 to
    // 900 and a width of 400 gives x = 100 + (800 - 400) / 2 = 300.
    POINT p{o.left + (o.right - o.left - width) / 2, o.top + (o.bottom - o.top - height) / 2};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& w = monitor.rcWork;
        // The far edge is clamped first, then the near edge, so a window larger than the work area
        // sits at its left or top. For example, with a work area of 0 to 1000 and a width of 400,
        // x 800 becomes min(800, 600) = 600, then max(0, 600) = 600.
        p.x = std::max<LONG>(w.left, std::min<LONG>(p.x, w.right - width));
        p.y = std::max<LONG>(w.top, std::min<LONG>(p.y, w.bottom - height));
    }
    return p;
}

} // namespace

bool Window::create(HWND owner) {
    // The DPI is guessed from the owner, or from the screen, so the first size and place are
    // already scaled; the window's own DPI is known only once it exists.
    dpi_ = owner != nullptr ? window_dpi(owner) : screen_dpi();
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    // place is a lambda because it reads dpi_ through scale, and it runs again below when the
    // guessed DPI was wrong.
    auto place = [&] {
        if (owner == nullptr)
            return POINT{scale(layout_.left), scale(layout_.top)};
        return centred_over(owner, scale(layout_.width), scale(layout_.height));
    };
    POINT at = place();
    // `this` goes in as the creation parameter. proc stores it at WM_NCCREATE, so messages sent
    // during CreateWindowExW already reach handle. The style has no WS_VISIBLE, so the window
    // starts hidden until open.
    hwnd_ =
        CreateWindowExW(0, window_class, wide(layout_.title).c_str(), style, at.x, at.y, scale(layout_.width),
                        scale(layout_.height), owner, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr)
        return false;
    const int actual = window_dpi(hwnd_);
    // The window landed on a monitor of another DPI, so its place and size are worked out again at
    // the real DPI before any control is made.
    if (actual != dpi_) {
        dpi_ = actual;
        at = place();
        SetWindowPos(hwnd_, nullptr, at.x, at.y, scale(layout_.width), scale(layout_.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The fonts are made before any control exists. controls_ is still empty here, so this call
    // sets no font on a control.
    make_font();
    // Every Control object is made before any of them creates its window. This way parent_window
    // can find a group box by name, and control ids (index + first_control_id) follow the layout's
    // order.
    for (std::size_t i = 0; i < layout_.controls.size(); ++i)
        controls_.push_back(make_control(*this, layout_.controls[i], static_cast<int>(i)));
    for (auto& control : controls_)
        control->create();
    return true;
}

void Window::open() {
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    events_.created(*this);
    created_ = true;
    // A WM_ACTIVATE that arrived before created_ was only recorded by handle, and it is handed on
    // here. It is skipped when the presenter destroyed the window from inside created.
    if (!destroyed_ && activated_ && !first_activation_sent_) {
        first_activation_sent_ = true;
        events_.first_activated();
    }
}

void Window::escape() {
    events_.escape_pressed();
}

bool Window::flush_appends(Clock::time_point deadline) {
    bool done = true;
    for (auto& control : controls_)
        done = control->flush_appends(deadline) && done;
    return done;
}

// ---- WindowView

void Window::set_text(std::string_view control, const std::string& text) {
    // Each WindowView call ignores a name the layout does not have. The getters then give an empty
    // text, false or -1.
    if (Control* c = find(control))
        c->set_text(text);
}

std::string Window::text(std::string_view control) {
    Control* c = find(control);
    return c != nullptr ? c->text() : std::string();
}

void Window::append_text(std::string_view control, const std::string& text) {
    if (Control* c = find(control))
        c->append_text(text);
}

void Window::set_visible(std::string_view control, bool visible) {
    if (Control* c = find(control))
        c->set_visible(visible);
}

void Window::set_enabled(std::string_view control, bool enabled) {
    if (Control* c = find(control))
        c->set_enabled(enabled);
}

void Window::move(std::string_view control, int left, int top) {
    if (Control* c = find(control))
        c->move(left, top);
}

void Window::set_picture(std::string_view control, Picture picture) {
    if (Control* c = find(control))
        c->set_picture(picture);
}

bool Window::is_checked(std::string_view control) {
    Control* c = find(control);
    return c != nullptr && c->is_checked();
}

void Window::set_checked(std::string_view control, bool checked) {
    if (Control* c = find(control))
        c->set_checked(checked);
}

void Window::set_items(std::string_view control, const std::vector<std::string>& items) {
    if (Control* c = find(control))
        c->set_items(items);
}

int Window::selected(std::string_view control) {
    Control* c = find(control);
    return c != nullptr ? c->selected() : -1;
}

void Window::select(std::string_view control, int index) {
    if (Control* c = find(control))
        c->select(index);
}

void Window::set_row_count(std::string_view control, std::size_t rows) {
    if (Control* c = find(control))
        c->set_row_count(rows);
}

void Window::set_timer(std::string_view control, int period_ms) {
    if (Control* c = find(control))
        c->set_timer(period_ms);
}

void Window::close() {
    if (!destroyed_) {
        // Marks the close as the presenter's own, so that a WM_CLOSE handled after this point does
        // not send closing back to it.
        closing_by_presenter_ = true;
        destroy();
    }
}

void Window::destroy() {
    if (before_destroy_) {
        // The callback is moved out and cleared before it runs, so a destroy reached again, from
        // inside it or later, does not run it a second time.
        auto call = std::move(before_destroy_);
        before_destroy_ = nullptr;
        call();
    }
    DestroyWindow(hwnd_);
}

// ---- Messages

Window* Window::of(HWND hwnd) {
    // The class name is checked first, so GWLP_USERDATA is read as a Window pointer only on this
    // class's windows. After gone it reads null.
    if (hwnd == nullptr)
        return nullptr;
    wchar_t cls[32] = {};
    // A longer class name is cut to 31 characters and then cannot match window_class.
    GetClassNameW(hwnd, cls, 32);
    if (lstrcmpW(cls, window_class) != 0)
        return nullptr;
    return reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void Window::register_class() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Window::proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // COLOR_BTNFACE + 1 is the Win32 way of giving a system colour as the class brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = window_class;
    RegisterClassExW(&wc);
}

LRESULT CALLBACK Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE is the first message that carries the creation parameter, the Window that create
    // passed in. Messages that come before it find GWLP_USERDATA still zero and go to
    // DefWindowProcW.
    if (msg == WM_NCCREATE) {
        auto* window = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        // hwnd_ is set before CreateWindowExW returns, so handle and the controls can use it for
        // messages sent during creation.
        window->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    }
    // Once gone has cleared GWLP_USERDATA at WM_NCDESTROY, any later message falls through to
    // DefWindowProcW.
    auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    return window->handle(msg, wp, lp);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Only a control's own notification is passed on: the id must name a control and lp must be
    // that control's window. Menu and accelerator commands, which have lp 0, are dropped.
    case WM_COMMAND:
        // From a control (lp is its window): a click, a text or a selection changed.
        if (lp != 0)
            if (Control* c = control_of_id(LOWORD(wp));
                c != nullptr && c->hwnd() == reinterpret_cast<HWND>(lp))
                c->command(HIWORD(wp));
        return 0;
    case WM_NOTIFY: {
        auto& header = *reinterpret_cast<NMHDR*>(lp);
        // Same check as for WM_COMMAND: both the id and the sending window must match, or
        // DefWindowProcW handles the notification.
        if (Control* c = control_of_id(header.idFrom); c != nullptr && c->hwnd() == header.hwndFrom)
            return c->notify(header);
        break;
    }
    case control_message:
        // control_message carries a control's id in wp, and that control's deferred work runs
        // here.
        if (Control* c = control_of_id(wp))
            c->deferred();
        return 0;
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (Control* c = control_of_id(item.CtlID))
            c->draw(item);
        // Reports the item as drawn even when no control matches its id.
        return TRUE;
    }
    case WM_TIMER:
        // Timer id layout_timer_base + i reports the name of control i. For example, 时钟_数据, index
        // 28 of the main layout, answers to layout_timer_base + 28. Other timer ids are ignored.
        if (wp >= layout_timer_base && wp < layout_timer_base + controls_.size())
            events_.timer_elapsed(controls_[wp - layout_timer_base]->name());
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE) {
            activated_ = true;
            // Before open has run, the activation is only recorded in activated_, so that
            // first_activated still follows created.
            if (created_ && !first_activation_sent_) {
                first_activation_sent_ = true;
                events_.first_activated();
            }
        }
        break;
    case WM_DPICHANGED: {
        // HIWORD(wp) is the new DPI and lp is the system's suggested rectangle at that DPI. The
        // window takes that rectangle, the fonts are remade, and each control is placed again.
        dpi_ = HIWORD(wp);
        const auto* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        make_font();
        // The controls are placed after make_font, so they are resized with the new fonts already
        // set on them.
        for (auto& control : controls_)
            control->place();
        return 0;
    }
    case WM_CLOSE:
        // A close by the user, from the title bar or the system menu, tells the presenter. A close
        // the presenter started does not come back to it.
        if (!closing_by_presenter_)
            events_.closing();
        // WM_CLOSE returns 0 and skips DefWindowProcW, so the window is destroyed only through
        // destroy, which runs before_destroy_ first.
        if (!destroyed_) {
            closing_by_presenter_ = true;
            destroy();
        }
        return 0;
    case WM_NCDESTROY:
        // destroyed_ is set before gone, so the host sees the window as destroyed when it is told.
        // DefWindowProcW still gets the message afterwards.
        destroyed_ = true;
        gone();
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

Control* Window::control_of_id(UINT_PTR id) {
    // Ids below first_control_id, and ids past the last control, give null. For example, id 1003
    // is index 3.
    if (id < static_cast<UINT_PTR>(first_control_id))
        return nullptr;
    const UINT_PTR index = id - first_control_id;
    return index < controls_.size() ? controls_[index].get() : nullptr;
}

Control* Window::find(std::string_view name) {
    for (auto& control : controls_)
        if (control->name() == name)
            return control.get();
    return nullptr;
}

HWND Window::parent_window(std::string_view name) {
    // A control names the group it sits in. An empty name, an unknown name or a group whose window
    // is not made yet gives the top-level window.
    if (!name.empty())
        if (Control* group = find(name); group != nullptr && group->hwnd() != nullptr)
            return group->hwnd();
    return hwnd_;
}

void Window::make_font() {
    // The old fonts are deleted only after every control has been sent the new one, because until
    // then the controls still hold the old handles.
    HFONT old = font_, old_bold = bold_font_;
    font_ = make_interface_font(host_.interface_face(), dpi_);
    bold_font_ = make_interface_font(host_.interface_face(), dpi_, true);
    for (auto& control : controls_)
        if (control->hwnd() != nullptr)
            SendMessageW(control->hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old != nullptr)
        DeleteObject(old);
    if (old_bold != nullptr)
        DeleteObject(old_bold);
}

// The system window is going: the controls' windows go with it, and the desktop hears of it.
void Window::gone() {
    // The back-pointer is cleared first, so proc passes no later message to this Window. Then the
    // controls drop their windows, and the host is told last.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    for (auto& control : controls_)
        control->window_gone();
    host_.window_destroyed(*this);
}

} // namespace vestrel::app::win32
