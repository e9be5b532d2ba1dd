#include "app/qt/window.h"

#include "app/qt/skin.h"
#include "app/qt/text.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

namespace vestrel::app::qt {

namespace {

// The layouts give a window's outer rectangle, frame included, as Windows measures it; the client area is
// that less a nominal frame (3 pixels at the sides and the bottom, 26 at the top for the title bar). The
// window manager then adds its own frame around the client area.
constexpr int frame_side = 3;
constexpr int frame_top = 26;

// A large batch of appends (the duplicate list of a big run) goes in a slice of about this many bytes per
// turn of the event loop, so input and painting come between slices.
constexpr std::size_t append_slice_bytes = 32 * 1024;

} // namespace

Window::Window(WindowHost& host, const WindowLayout& layout, WindowEvents& events)
    : host_(host), layout_(layout), events_(events) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(qt_text(layout.title));
    resize(std::max(1, layout.width - 2 * frame_side), std::max(1, layout.height - frame_top - frame_side));
    QWidget::move(layout.left, layout.top);
    for (const ControlLayout& control : layout.controls)
        controls_.push_back(make_control(*this, control, parent_of(control)));
    // Controls earlier in the layout stand above later ones, as Windows stacks a window's children (the
    // login window's labels and button over its page).
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        if (QWidget* widget = (*it)->widget())
            widget->raise();
    // Esc reaches the window whichever control has the focus, the page included.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, this,
                     [this] { tell([this] { events_.escape_pressed(); }); });
}

Window::~Window() {
    // A window opened over this one (run_modal) is the desktop's to free, not this widget's.
    const QObjectList children = this->children();
    for (QObject* child : children)
        if (auto* window = dynamic_cast<Window*>(child))
            window->setParent(nullptr);
}

void Window::start_timers() {
    for (auto& control : controls_)
        control->start();
}

// ---- WindowView

void Window::set_text(std::string_view control, const std::string& text) {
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
    if (Control* c = find(control); c != nullptr && c->widget() != nullptr)
        c->widget()->setVisible(visible);
}

void Window::set_enabled(std::string_view control, bool enabled) {
    if (Control* c = find(control); c != nullptr && c->widget() != nullptr)
        c->widget()->setEnabled(enabled);
}

void Window::move(std::string_view control, int left, int top) {
    if (Control* c = find(control); c != nullptr && c->widget() != nullptr)
        c->widget()->move(left, top);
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
    if (closed_)
        return;
    closed_ = true;
    stop_timers();
    hide();
    host_.window_closed(*this);
}

// ---- Events

bool Window::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_ && !closed_) {
        activated_ = true;
        tell([this] { events_.first_activated(); });
    }
    return QWidget::event(event);
}

void Window::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !closed_) {
        tell([this] { events_.escape_pressed(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void Window::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    host_.skin().paint_band(painter, width());
}

void Window::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    tell([this] { events_.closing(); });
    // The presenter may have ended the program or closed the window itself; otherwise it goes now.
    event->accept();
    if (!closed_) {
        closed_ = true;
        stop_timers();
        host_.window_closed(*this);
    }
}

void Window::clicked(std::string_view control) {
    tell([this, control] { events_.clicked(control); });
}

void Window::timer_elapsed(std::string_view timer) {
    tell([this, timer] { events_.timer_elapsed(timer); });
}

void Window::selection_changed(std::string_view control) {
    tell([this, control] { events_.selection_changed(control); });
}

void Window::text_changed(std::string_view control) {
    tell([this, control] { events_.text_changed(control); });
}

void Window::double_clicked(std::string_view control, std::size_t row) {
    tell([this, control, row] { events_.double_clicked(control, row); });
}

ListRow Window::list_row(std::string_view control, std::size_t row) {
    ListRow out;
    tell([&] { out = events_.list_row(control, row); });
    return out;
}

// Appends wait for the next turn of the event loop and go in together, a slice per turn.
void Window::appends_waiting() {
    if (flush_scheduled_)
        return;
    flush_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        flush_scheduled_ = false;
        bool more = false;
        for (auto& control : controls_)
            more = control->flush_appends(append_slice_bytes) || more;
        if (more && !closed_)
            appends_waiting();
    });
}

void Window::tell(const std::function<void()>& event) {
    if (!closed_)
        host_.call_presenter(event);
}

void Window::stop_timers() {
    for (auto& control : controls_)
        control->stop();
}

Control* Window::find(std::string_view name) {
    for (auto& control : controls_)
        if (control->name() == name)
            return control.get();
    return nullptr;
}

QWidget* Window::parent_of(const ControlLayout& control) {
    if (!control.parent.empty())
        if (Control* group = find(control.parent); group != nullptr && group->widget() != nullptr)
            return group->widget();
    return this;
}

} // namespace vestrel::app::qt
