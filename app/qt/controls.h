#pragma once
// The controls of a Qt window, one class per kind: each makes its widget from its layout and answers the
// presenter's calls its own way (a browser navigates where a label takes a caption, an edit box takes
// appends). A window holds them in its layout's order; make_control picks the class for a kind.

#include "app/qt/pictures.h"
#include "app/window_view.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWebEngineProfile;
class QWidget;

namespace vestrel::app::qt {

// What a control needs of the window it is in.
class ControlHost {
public:
    virtual ~ControlHost() = default;
    virtual QWebEngineProfile& profile() = 0;
    virtual Pictures& pictures() = 0;
    // The control's clicks and timer ticks, for the window's presenter.
    virtual void clicked(std::string_view control) = 0;
    virtual void timer_elapsed(std::string_view timer) = 0;
    // An edit box has appends to hand over.
    virtual void appends_waiting() = 0;
    // The user changed a choice or a text; double-clicked a list view's row.
    virtual void selection_changed(std::string_view control) = 0;
    virtual void text_changed(std::string_view control) = 0;
    virtual void double_clicked(std::string_view control, std::size_t row) = 0;
    // A list view's row as its presenter gives it (an empty row once the window has closed).
    virtual ListRow list_row(std::string_view control, std::size_t row) = 0;
};

class Control {
public:
    explicit Control(const ControlLayout& layout) : layout_(layout) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    const ControlLayout& layout() const { return layout_; }
    std::string_view name() const { return layout_.name; }
    // The control's widget, a child of the window or of its group box; null for a timer.
    virtual QWidget* widget() const { return nullptr; }

    virtual void set_text(const std::string& text) { (void)text; }
    virtual std::string text() { return {}; }
    virtual void append_text(const std::string& text) { (void)text; }
    // Puts pending appends into the control: all of them, or about `limit` bytes ending at a line's end.
    // True when some are left.
    virtual bool flush_appends(std::size_t limit) {
        (void)limit;
        return false;
    }
    virtual void set_picture(Picture picture) { (void)picture; }
    virtual bool is_checked() const { return false; }
    virtual void set_checked(bool checked) { (void)checked; }
    virtual void set_items(const std::vector<std::string>& items) { (void)items; }
    virtual int selected() const { return -1; }
    virtual void select(int index) { (void)index; }
    virtual void set_row_count(std::size_t rows) { (void)rows; }
    virtual void set_timer(int period_ms) { (void)period_ms; }
    // Starts what runs from the window's creation (a timer with a period), and stops it when the window
    // closes.
    virtual void start() {}
    virtual void stop() {}

protected:
    const ControlLayout& layout_;
};

// Makes the control of `layout` with its widget inside `parent`, placed, named and shown as the layout says.
std::unique_ptr<Control> make_control(ControlHost& host, const ControlLayout& layout, QWidget* parent);

} // namespace vestrel::app::qt
