#pragma once
// One window of the Win32 view: a top-level window built from its WindowLayout, a control per layout entry,
// its messages turned into its presenter's events.

#include "app/win32/controls.h"
#include "app/win32/display.h"
#include "app/window_view.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vestrel::app::win32 {

class Window;

// What a window needs of the desktop it belongs to.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual Pictures& pictures() = 0;
    virtual const std::wstring& interface_face() const = 0;
    // An edit box of a window has appends to hand over.
    virtual void appends_waiting() = 0;
    // The window's system window has been destroyed.
    virtual void window_destroyed(Window& window) = 0;
};

class Window final : public WindowView, private ControlHost {
public:
    Window(WindowHost& host, const WindowLayout& layout, WindowEvents& events);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Makes the window and its controls, hidden; false when the system gives no window. With an owner, the
    // window belongs to it (stays above it) and is placed centred over it.
    bool create(HWND owner = nullptr);
    // Called right before the window is destroyed, while it still shows (a modal window gives its owner
    // back its input there, so that the system activates the owner rather than another program).
    void set_before_destroy(std::function<void()> call) { before_destroy_ = std::move(call); }
    // Shows the window, then hands it to its presenter; a first activation that came meanwhile is handed on
    // after `created`, so the presenter always sees created first.
    void open();

    HWND hwnd() const { return hwnd_; }
    bool destroyed() const { return destroyed_; }
    // Made and not yet destroyed.
    bool shown() const { return hwnd_ != nullptr && !destroyed_; }
    const WindowLayout& layout() const { return layout_; }
    // Esc, pressed in the window or any of its controls.
    void escape();
    // Hands the edit boxes their pending appends until `deadline`; false when some are left for later.
    bool flush_appends(Clock::time_point deadline);

    // ---- WindowView
    void set_text(std::string_view control, const std::string& text) override;
    std::string text(std::string_view control) override;
    void append_text(std::string_view control, const std::string& text) override;
    void set_visible(std::string_view control, bool visible) override;
    void set_enabled(std::string_view control, bool enabled) override;
    void move(std::string_view control, int left, int top) override;
    void set_picture(std::string_view control, Picture picture) override;
    bool is_checked(std::string_view control) override;
    void set_checked(std::string_view control, bool checked) override;
    void set_items(std::string_view control, const std::vector<std::string>& items) override;
    int selected(std::string_view control) override;
    void select(std::string_view control, int index) override;
    void set_row_count(std::string_view control, std::size_t rows) override;
    void set_timer(std::string_view control, int period_ms) override;
    void close() override;

    // The window of `hwnd` when it is one of the view's top-level windows, else null.
    static Window* of(HWND hwnd);
    // Registers the top-level windows' class; once per process, before the first window.
    static void register_class();

private:
    // ---- ControlHost
    HWND window() const override { return hwnd_; }
    int dpi() const override { return dpi_; }
    HFONT font() const override { return font_; }
    HFONT bold_font() const override { return bold_font_; }
    WindowEvents& events() override { return events_; }
    Pictures& pictures() override { return host_.pictures(); }
    HWND parent_window(std::string_view name) override;
    void appends_waiting() override { host_.appends_waiting(); }

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    // The control of a child window id (layout index + first_control_id), or null.
    Control* control_of_id(UINT_PTR id);
    Control* find(std::string_view name);
    void make_font();
    void destroy();
    void gone();
    int scale(int pixels) const { return scaled(pixels, dpi_); }

    WindowHost& host_;
    const WindowLayout& layout_;
    WindowEvents& events_;
    std::vector<std::unique_ptr<Control>> controls_; // in the layout's order
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr, bold_font_ = nullptr;
    std::function<void()> before_destroy_;
    int dpi_ = 96;
    bool created_ = false, activated_ = false, first_activation_sent_ = false;
    bool closing_by_presenter_ = false, destroyed_ = false;
};

} // namespace vestrel::app::win32
