#include "app/qt/controls.h"

#include "app/qt/text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace vestrel::app::qt {

namespace {

// ---- The widgets that show pictures.

// A picture box; an animation runs while the box is shown.
class PictureBoxWidget final : public QWidget {
public:
    PictureBoxWidget(Pictures& pictures, QWidget* parent) : QWidget(parent), pictures_(pictures) {
        timer_.setInterval(animation_frame_ms);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ++frame_;
            update();
        });
    }

    void set_picture(Picture picture) {
        picture_ = picture;
        setProperty("picture", static_cast<int>(picture));
        setProperty("frames", pictures_[picture].count());
        frame_ = 0;
        animate();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Whole, inside the part of the box it draws in (its mask, if any).
        QPainter painter(this);
        draw_picture(painter, mask().isEmpty() ? rect() : mask().boundingRect(), pictures_[picture_], frame_);
    }
    void showEvent(QShowEvent*) override { animate(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }

private:
    void animate() {
        if (pictures_[picture_].count() > 1 && isVisible())
            timer_.start();
        else
            timer_.stop();
    }

    Pictures& pictures_;
    QTimer timer_;
    Picture picture_ = Picture::none;
    int frame_ = 0;
};

// A push button that shows a picture instead of a caption.
class PictureButtonWidget final : public QPushButton {
public:
    PictureButtonWidget(Pictures& pictures, QWidget* parent) : QPushButton(parent), pictures_(pictures) {}

    void set_picture(Picture picture) {
        picture_ = picture;
        setProperty("picture", static_cast<int>(picture));
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        QRect box = rect().adjusted(3, 3, -3, -3);
        if (isDown())
            box.translate(1, 1);
        draw_picture(painter, box, pictures_[picture_], 0);
    }

private:
    Pictures& pictures_;
    Picture picture_ = Picture::none;
};

// ---- The kinds.

// A control over one widget of type W.
template <typename W>
class WidgetControl : public Control {
public:
    WidgetControl(const ControlLayout& layout, W* widget) : Control(layout), widget_(widget) {}
    QWidget* widget() const override { return widget_; }

protected:
    W* widget_; // owned by its parent widget
};

class Label final : public WidgetControl<QLabel> {
public:
    Label(const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QLabel(qt_text(layout.text), parent)) {
        widget_->setTextFormat(Qt::PlainText);
        // Wrapped where the label holds more than one line ("戳我打赏我!!"), clipped at its right edge
        // otherwise, as a Windows label is.
        widget_->setWordWrap(layout.height >= 2 * widget_->fontMetrics().lineSpacing());
        widget_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Opaque, as a Windows label is: the login window's labels sit over the page.
        widget_->setAutoFillBackground(true);
    }
    void set_text(const std::string& text) override { widget_->setText(qt_text(text)); }
    std::string text() override { return utf8(widget_->text()); }
};

// A push button, a picture button or a check box: a caption, and clicks for the presenter.
template <typename W>
class Button : public WidgetControl<W> {
public:
    Button(ControlHost& host, const ControlLayout& layout, W* widget) : WidgetControl<W>(layout, widget) {
        std::string_view name = layout.name;
        QObject::connect(widget, &QAbstractButton::clicked, widget, [&host, name] { host.clicked(name); });
    }
    void set_text(const std::string& text) override { this->widget_->setText(qt_text(text)); }
    std::string text() override { return utf8(this->widget_->text()); }
};

class PushButton final : public Button<QPushButton> {
public:
    PushButton(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : Button(host, layout, new QPushButton(qt_text(layout.text), parent)) {
        widget_->setAutoDefault(false);
    }
};

class PictureButton final : public Button<PictureButtonWidget> {
public:
    PictureButton(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : Button(host, layout, new PictureButtonWidget(host.pictures(), parent)) {
        widget_->setAutoDefault(false);
        widget_->setAccessibleName(qt_text(layout.name));
    }
    void set_picture(Picture picture) override { widget_->set_picture(picture); }
};

class CheckBox final : public Button<QCheckBox> {
public:
    CheckBox(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : Button(host, layout, new QCheckBox(qt_text(layout.text), parent)) {}
    bool is_checked() const override { return widget_->isChecked(); }
};

class GroupBox final : public WidgetControl<QGroupBox> {
public:
    GroupBox(const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QGroupBox(qt_text(layout.text), parent)) {}
    void set_text(const std::string& text) override { widget_->setTitle(qt_text(text)); }
    std::string text() override { return utf8(widget_->title()); }
};

class PictureBox final : public WidgetControl<PictureBoxWidget> {
public:
    PictureBox(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new PictureBoxWidget(host.pictures(), parent)) {}
    void set_picture(Picture picture) override { widget_->set_picture(picture); }
};

// A number box: digits only from the keyboard, as a Windows number box; the program may still set any text.
class NumberBox final : public WidgetControl<QLineEdit> {
public:
    NumberBox(const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QLineEdit(qt_text(layout.text), parent)) {
        widget_->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), widget_));
    }
    void set_text(const std::string& text) override { widget_->setText(qt_text(text)); }
    std::string text() override { return utf8(widget_->text()); }
};

// The log (read-only, wrapped) or the output (scrolled both ways). Appends wait for the next turn of the
// event loop and go in together (flush_appends): a run posts thousands of lines, and one insertion per line
// would keep the window thread from everything else.
class TextBox final : public WidgetControl<QPlainTextEdit> {
public:
    TextBox(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QPlainTextEdit(parent)), host_(host) {
        widget_->setPlainText(box_text(layout.text));
        widget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (layout.kind == ControlKind::edit_log) {
            widget_->setReadOnly(true);
            widget_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        } else {
            widget_->setLineWrapMode(QPlainTextEdit::NoWrap);
            widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
    }

    void set_text(const std::string& text) override {
        flush_appends(std::string::npos);
        widget_->setPlainText(box_text(text));
    }
    std::string text() override {
        flush_appends(std::string::npos);
        return program_text(widget_->toPlainText());
    }
    void append_text(const std::string& text) override {
        pending_ += text;
        host_.appends_waiting();
    }

    bool flush_appends(std::size_t limit) override {
        if (pending_.empty())
            return false;
        std::size_t length = pending_.size();
        if (length > limit) {
            const std::size_t line_end = pending_.rfind('\n', limit);
            if (line_end != std::string::npos) {
                length = line_end + 1;
            } else {
                length = limit; // one long line: cut it, but not inside a UTF-8 sequence
                while (length > 0 && (static_cast<unsigned char>(pending_[length]) & 0xC0) == 0x80)
                    --length;
                if (length > 0 && pending_[length - 1] == '\r')
                    --length; // CR LF stays one line end
            }
        }
        QTextCursor cursor(widget_->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(box_text(std::string_view(pending_).substr(0, length)));
        pending_.erase(0, length);
        // As a Windows edit box after an append: the caret at the end, the end in view.
        widget_->moveCursor(QTextCursor::End);
        widget_->ensureCursorVisible();
        return !pending_.empty();
    }

private:
    ControlHost& host_;
    std::string pending_; // appends not yet in the box
};

// A timer: no widget; it runs from the window's creation when its layout gives it a period.
class Timer final : public Control {
public:
    Timer(ControlHost& host, const ControlLayout& layout, QWidget* window)
        : Control(layout), timer_(new QTimer(window)) {
        timer_->setTimerType(Qt::PreciseTimer);
        std::string_view name = layout.name;
        QObject::connect(timer_, &QTimer::timeout, timer_, [&host, name] { host.timer_elapsed(name); });
    }
    void set_timer(int period_ms) override {
        if (period_ms > 0)
            timer_->start(period_ms);
        else
            timer_->stop();
    }
    void start() override {
        if (layout_.period_ms > 0)
            timer_->start(layout_.period_ms);
    }
    void stop() override { timer_->stop(); }

private:
    QTimer* timer_; // owned by the window
};

// The login window's browser: a page of the desktop's off-the-record profile; its text is its URL.
class Browser final : public WidgetControl<QWebEngineView> {
public:
    Browser(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QWebEngineView(parent)) {
        widget_->setPage(new QWebEnginePage(&host.profile(), widget_));
        widget_->setContextMenuPolicy(Qt::NoContextMenu);
        // A blank page until the presenter names the start page: the profile's cookie store comes alive with
        // the first navigation, and the login clears it before naming the page.
        widget_->setUrl(layout.text.empty() ? QUrl(QStringLiteral("about:blank"))
                                            : QUrl(qt_text(layout.text)));
    }
    // Pages go before their profile; the profile outlives every window.
    ~Browser() override { delete widget_->page(); }

    void set_text(const std::string& text) override { widget_->setUrl(QUrl(qt_text(text))); }
    std::string text() override { return utf8(widget_->url().toString()); }
};

std::unique_ptr<Control> make_kind(ControlHost& host, const ControlLayout& layout, QWidget* parent) {
    switch (layout.kind) {
    case ControlKind::label:
        return std::make_unique<Label>(layout, parent);
    case ControlKind::button:
        return std::make_unique<PushButton>(host, layout, parent);
    case ControlKind::picture_button:
        return std::make_unique<PictureButton>(host, layout, parent);
    case ControlKind::check_box:
        return std::make_unique<CheckBox>(host, layout, parent);
    case ControlKind::group_box:
        return std::make_unique<GroupBox>(layout, parent);
    case ControlKind::picture_box:
        return std::make_unique<PictureBox>(host, layout, parent);
    case ControlKind::edit_integer:
        return std::make_unique<NumberBox>(layout, parent);
    case ControlKind::edit_log:
    case ControlKind::edit_output:
        return std::make_unique<TextBox>(host, layout, parent);
    case ControlKind::timer:
        return std::make_unique<Timer>(host, layout, parent->window());
    case ControlKind::browser:
        return std::make_unique<Browser>(host, layout, parent);
    case ControlKind::edit_text:
    case ControlKind::combo_box:
    case ControlKind::list_box:
    case ControlKind::list_view:
        break; // the review window's controls are still to be built in this view
    }
    return std::make_unique<Label>(layout, parent);
}

} // namespace

std::unique_ptr<Control> make_control(ControlHost& host, const ControlLayout& layout, QWidget* parent) {
    std::unique_ptr<Control> control = make_kind(host, layout, parent);
    if (QWidget* widget = control->widget()) {
        widget->setObjectName(qt_text(layout.name));
        widget->setGeometry(layout.left, layout.top, layout.width, layout.height);
        // Drawn (and clicked) only in its part where the layout's places overlap: outside it, the control
        // beside it or its group box shows.
        if (!layout.drawn.empty())
            widget->setMask(
                QRegion(layout.drawn.left, layout.drawn.top, layout.drawn.width, layout.drawn.height));
        if (layout.hidden)
            widget->hide();
    }
    if (layout.picture != Picture::none)
        control->set_picture(layout.picture);
    return control;
}

} // namespace vestrel::app::qt
