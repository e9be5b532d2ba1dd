#pragma once
// One window of the Qt view: a top-level widget built from its WindowLayout, a control per layout entry,
// its events handed to its presenter.

#include "app/qt/controls.h"
#include "app/window_view.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace vestrel::app::qt {

class Skin;
class Window;

// What a window needs of the desktop it belongs to.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual QWebEngineProfile& profile() = 0;
    virtual Pictures& pictures() = 0;
    virtual const Skin& skin() const = 0;
    // Runs a call into a presenter (an event of a window): closed windows are freed only while none runs.
    virtual void call_presenter(const std::function<void()>& call) = 0;
    // The window has closed: it is hidden, and calls on its view do nothing harmful until it is freed.
    virtual void window_closed(Window& window) = 0;
};

class Window final : public QWidget, public WindowView, private ControlHost {
public:
    Window(WindowHost& host, const WindowLayout& layout, WindowEvents& events);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const WindowLayout& layout() const { return layout_; }
    bool closed() const { return closed_; }
    // Starts the layout's timers, as they run from the window's creation.
    void start_timers();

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

protected:
    bool event(QEvent* event) override;
    // Esc that no control took (the window's shortcut catches it first when the window is active).
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // ---- ControlHost
    QWebEngineProfile& profile() override { return host_.profile(); }
    Pictures& pictures() override { return host_.pictures(); }
    void clicked(std::string_view control) override;
    void timer_elapsed(std::string_view timer) override;
    void appends_waiting() override;
    void selection_changed(std::string_view control) override;
    void text_changed(std::string_view control) override;
    void double_clicked(std::string_view control, std::size_t row) override;
    ListRow list_row(std::string_view control, std::size_t row) override;

    Control* find(std::string_view name);
    QWidget* parent_of(const ControlLayout& control);
    // Tells the presenter, unless the window has closed.
    void tell(const std::function<void()>& event);
    void stop_timers();

    WindowHost& host_;
    const WindowLayout& layout_;
    WindowEvents& events_;
    std::vector<std::unique_ptr<Control>> controls_; // in the layout's order
    bool activated_ = false;
    bool closed_ = false;
    bool flush_scheduled_ = false;
};

} // namespace vestrel::app::qt
