// The Qt view of the desktop program. Each window is one top-level widget built from its WindowLayout: a
// child widget per control, named by the control's own name (objectName), placed at the layout's pixels.
// The widget forwards its events to the window's presenter and only draws.

#include "app/desktop_qt.h"

#include "app/pictures.h"
#include "skin/skin_format.h"
#include "web/cookie_store_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QTextCursor>
#include <QTimer>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vestrel::app {

namespace {

// The layouts give a window's outer rectangle, frame included, as Windows measures it; the client area is
// that less a nominal frame (3 pixels at the sides and the bottom, 26 at the top for the title bar). The
// window manager then adds its own frame around the client area.
constexpr int frame_side = 3;
constexpr int frame_top = 26;

// The accent band the skin draws along a top-level window's top (no skin: none).
int skin_band_height = 0;
QColor skin_band_colour;
constexpr std::size_t append_slice_bytes = 32 * 1024;

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Multi-line boxes hold lines as Qt does (LF); the program's texts use CR LF, as the Windows boxes do.
QString box_text(std::string_view text) {
    QString t = qt_text(text);
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

std::string program_text(const QString& box) {
    QString t = box;
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return utf8(t);
}

// ---- Pictures: decoded once and kept for the process (few, small, built in).

struct Decoded {
    std::vector<QImage> frames; // one still picture, or an animation's frames
};

Decoded decode(Picture picture, std::span<const std::uint8_t> bytes) {
    Decoded d;
    if (bytes.empty())
        return d;
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QImage image;
    if (!image.loadFromData(data) || image.isNull())
        return d;
    // The loading mark holds its frames side by side.
    const int strip = strip_frame_count(picture, image.width());
    if (strip > 1) {
        const int width = image.width() / strip;
        for (int i = 0; i < strip; ++i)
            d.frames.push_back(image.copy(i * width, 0, width, image.height()));
    } else {
        d.frames.push_back(std::move(image));
    }
    return d;
}

const Decoded& decoded(Picture picture) {
    static PictureCache<Decoded> cache(decode);
    return cache[picture];
}

// Draws frame `frame` of a picture into `box`, with its proportions kept: an animation fills the box as far
// as they allow; a still picture keeps its size unless it is larger than the box, when it is scaled down to
// fit.
void draw_picture(QPainter& painter, const QRect& box, Picture picture, int frame) {
    const Decoded& d = decoded(picture);
    if (d.frames.empty() || box.isEmpty())
        return;
    const QImage& image = d.frames[static_cast<std::size_t>(frame) % d.frames.size()];
    const Area place = fit_picture({box.left(), box.top(), box.width(), box.height()}, image.width(),
                                   image.height(), d.frames.size() > 1);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(place.left, place.top, place.width, place.height), image);
}

// A picture box; an animation runs while the box is shown.
class PictureBox : public QWidget {
public:
    explicit PictureBox(QWidget* parent) : QWidget(parent) {
        timer_.setInterval(animation_frame_ms);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ++frame_;
            update();
        });
    }

    void set_picture(Picture picture) {
        picture_ = picture;
        setProperty("picture", static_cast<int>(picture));
        setProperty("frames", static_cast<int>(decoded(picture).frames.size()));
        frame_ = 0;
        animate();
        update();
    }
    Picture picture() const { return picture_; }
    int frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Whole, inside the part of the box it draws in (its mask, if any).
        QPainter painter(this);
        draw_picture(painter, mask().isEmpty() ? rect() : mask().boundingRect(), picture_, frame_);
    }
    void showEvent(QShowEvent*) override { animate(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }

private:
    void animate() {
        if (decoded(picture_).frames.size() > 1 && isVisible())
            timer_.start();
        else
            timer_.stop();
    }

    QTimer timer_;
    Picture picture_ = Picture::none;
    int frame_ = 0;
};

// A push button that shows a picture instead of a caption.
class PictureButton : public QPushButton {
public:
    explicit PictureButton(QWidget* parent) : QPushButton(parent) {}
    void set_picture(Picture picture) {
        picture_ = picture;
        setProperty("picture", static_cast<int>(picture));
        update();
    }
    Picture picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        QRect box = rect().adjusted(3, 3, -3, -3);
        if (isDown())
            box.translate(1, 1);
        draw_picture(painter, box, picture_, 0);
    }

private:
    Picture picture_ = Picture::none;
};

} // namespace

// ---- One window.

class QtDesktop::Window : public QWidget, public WindowView {
public:
    Window(QtDesktop& desktop, const WindowLayout& layout, WindowEvents& events)
        : desktop_(desktop), events_(events) {
        setAttribute(Qt::WA_DeleteOnClose, false);
        setWindowTitle(qt_text(layout.title));
        resize(std::max(1, layout.width - 2 * frame_side),
               std::max(1, layout.height - frame_top - frame_side));
        QWidget::move(layout.left, layout.top);
        for (const ControlLayout& control : layout.controls)
            build(control);
        // Controls earlier in the layout stand above later ones, as Windows stacks a window's children
        // (the login window's labels and button over its page).
        for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
            if (it->widget)
                it->widget->raise();
        // Esc reaches the window whichever control has the focus, the page included.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        QObject::connect(escape, &QShortcut::activated, this, [this] {
            if (!closed_)
                events_.escape_pressed();
        });
    }

    ~Window() override {
        // Pages go before their profile; the profile outlives every window.
        for (Control& c : controls_)
            if (auto* view = qobject_cast<QWebEngineView*>(c.widget))
                delete view->page();
        desktop_.forget(this);
    }

    // Starts the layout's timers, as they run from the window's creation.
    void start_timers() {
        for (Control& c : controls_)
            if (c.timer && c.layout->period_ms > 0)
                c.timer->start(c.layout->period_ms);
    }

    void set_text(std::string_view name, const std::string& text) override {
        Control* c = find(name);
        if (!c)
            return;
        if (c->widget == nullptr)
            return;
        flush(*c);
        switch (c->layout->kind) {
        case ControlKind::label:
            static_cast<QLabel*>(c->widget)->setText(qt_text(text));
            break;
        case ControlKind::button:
        case ControlKind::picture_button:
        case ControlKind::check_box:
            static_cast<QAbstractButton*>(c->widget)->setText(qt_text(text));
            break;
        case ControlKind::group_box:
            static_cast<QGroupBox*>(c->widget)->setTitle(qt_text(text));
            break;
        case ControlKind::edit_integer:
            static_cast<QLineEdit*>(c->widget)->setText(qt_text(text));
            break;
        case ControlKind::edit_log:
        case ControlKind::edit_output:
            static_cast<QPlainTextEdit*>(c->widget)->setPlainText(box_text(text));
            break;
        case ControlKind::browser:
            static_cast<QWebEngineView*>(c->widget)->setUrl(QUrl(qt_text(text)));
            break;
        case ControlKind::picture_box:
        case ControlKind::timer:
            break;
        }
    }

    std::string text(std::string_view name) override {
        Control* c = find(name);
        if (!c || c->widget == nullptr)
            return {};
        flush(*c);
        switch (c->layout->kind) {
        case ControlKind::label:
            return utf8(static_cast<QLabel*>(c->widget)->text());
        case ControlKind::button:
        case ControlKind::picture_button:
        case ControlKind::check_box:
            return utf8(static_cast<QAbstractButton*>(c->widget)->text());
        case ControlKind::group_box:
            return utf8(static_cast<QGroupBox*>(c->widget)->title());
        case ControlKind::edit_integer:
            return utf8(static_cast<QLineEdit*>(c->widget)->text());
        case ControlKind::edit_log:
        case ControlKind::edit_output:
            return program_text(static_cast<QPlainTextEdit*>(c->widget)->toPlainText());
        case ControlKind::browser:
            return utf8(static_cast<QWebEngineView*>(c->widget)->url().toString());
        case ControlKind::picture_box:
        case ControlKind::timer:
            break;
        }
        return {};
    }

    // Appends wait for the next turn of the event loop and go in together: a run posts thousands of lines,
    // and one insertion per line would keep the window thread from everything else. A large batch (the
    // duplicate list of a big run) goes in a slice per turn, so input and painting come between slices.
    void append_text(std::string_view name, const std::string& text) override {
        Control* c = find(name);
        if (!c || !qobject_cast<QPlainTextEdit*>(c->widget))
            return;
        c->pending += text;
        schedule_flush();
    }

    void set_visible(std::string_view name, bool visible) override {
        if (Control* c = find(name); c && c->widget)
            c->widget->setVisible(visible);
    }

    void set_enabled(std::string_view name, bool enabled) override {
        if (Control* c = find(name); c && c->widget)
            c->widget->setEnabled(enabled);
    }

    void move(std::string_view name, int left, int top) override {
        if (Control* c = find(name); c && c->widget)
            c->widget->move(left, top);
    }

    void set_picture(std::string_view name, Picture picture) override {
        Control* c = find(name);
        if (!c)
            return;
        if (auto* box = dynamic_cast<PictureBox*>(c->widget))
            box->set_picture(picture);
        else if (auto* button = dynamic_cast<PictureButton*>(c->widget))
            button->set_picture(picture);
    }

    bool is_checked(std::string_view name) override {
        Control* c = find(name);
        auto* box = c ? qobject_cast<QCheckBox*>(c->widget) : nullptr;
        return box && box->isChecked();
    }

    void set_timer(std::string_view name, int period_ms) override {
        Control* c = find(name);
        if (!c || !c->timer)
            return;
        if (period_ms > 0)
            c->timer->start(period_ms);
        else
            c->timer->stop();
    }

    void close() override {
        if (closed_)
            return;
        closed_ = true;
        stop_timers();
        hide();
        deleteLater();
    }

    bool closed() const { return closed_; }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && !activated_ && !closed_) {
            activated_ = true;
            events_.first_activated();
        }
        return QWidget::event(event);
    }

    // Esc that no control took (the shortcut above catches it first when the window is active).
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !closed_) {
            events_.escape_pressed();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        if (skin_band_height > 0) {
            QPainter painter(this);
            painter.fillRect(QRect(0, 0, width(), skin_band_height), skin_band_colour);
        }
    }

    void closeEvent(QCloseEvent* event) override {
        if (closed_) {
            event->accept();
            return;
        }
        events_.closing();
        // The presenter may have ended the program or closed the window itself; otherwise it goes now.
        event->accept();
        if (!closed_) {
            closed_ = true;
            stop_timers();
            deleteLater();
        }
    }

private:
    struct Control {
        const ControlLayout* layout = nullptr;
        QWidget* widget = nullptr;
        QTimer* timer = nullptr;
        std::string pending; // appends not yet in the box
    };

    Control* find(std::string_view name) {
        for (Control& c : controls_)
            if (c.layout->name == name)
                return &c;
        return nullptr;
    }

    QWidget* parent_of(const ControlLayout& control) {
        if (!control.parent.empty())
            if (Control* p = find(control.parent); p && p->widget)
                return p->widget;
        return this;
    }

    void build(const ControlLayout& l) {
        Control c;
        c.layout = &l;
        QWidget* parent = parent_of(l);
        switch (l.kind) {
        case ControlKind::label: {
            auto* label = new QLabel(qt_text(l.text), parent);
            label->setTextFormat(Qt::PlainText);
            // Wrapped where the label holds more than one line ("戳我打赏我!!"), clipped at its right
            // edge otherwise, as a Windows label is.
            label->setWordWrap(l.height >= 2 * label->fontMetrics().lineSpacing());
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // Opaque, as a Windows label is: the login window's labels sit over the page.
            label->setAutoFillBackground(true);
            c.widget = label;
            break;
        }
        case ControlKind::button: {
            auto* button = new QPushButton(qt_text(l.text), parent);
            button->setAutoDefault(false);
            connect_click(button, l.name);
            c.widget = button;
            break;
        }
        case ControlKind::picture_button: {
            auto* button = new PictureButton(parent);
            button->setAutoDefault(false);
            button->setAccessibleName(qt_text(l.name));
            connect_click(button, l.name);
            c.widget = button;
            break;
        }
        case ControlKind::check_box: {
            auto* box = new QCheckBox(qt_text(l.text), parent);
            connect_click(box, l.name);
            c.widget = box;
            break;
        }
        case ControlKind::group_box:
            c.widget = new QGroupBox(qt_text(l.text), parent);
            break;
        case ControlKind::picture_box:
            c.widget = new PictureBox(parent);
            break;
        case ControlKind::edit_integer: {
            auto* edit = new QLineEdit(qt_text(l.text), parent);
            // Digits only from the keyboard, as a Windows number box; the program may still set any text.
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
            c.widget = edit;
            break;
        }
        case ControlKind::edit_log:
        case ControlKind::edit_output: {
            auto* edit = new QPlainTextEdit(parent);
            edit->setPlainText(box_text(l.text));
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            if (l.kind == ControlKind::edit_log) {
                edit->setReadOnly(true);
                edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            } else {
                edit->setLineWrapMode(QPlainTextEdit::NoWrap);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            }
            c.widget = edit;
            break;
        }
        case ControlKind::timer: {
            c.timer = new QTimer(this);
            c.timer->setTimerType(Qt::PreciseTimer);
            std::string_view name = l.name;
            QObject::connect(c.timer, &QTimer::timeout, this, [this, name] {
                if (!closed_)
                    events_.timer_elapsed(name);
            });
            break;
        }
        case ControlKind::browser: {
            auto* view = new QWebEngineView(parent);
            view->setPage(new QWebEnginePage(&desktop_.profile(), view));
            view->setContextMenuPolicy(Qt::NoContextMenu);
            // A blank page until the presenter names the start page: the profile's cookie store comes
            // alive with the first navigation, and the login clears it before naming the page.
            view->setUrl(l.text.empty() ? QUrl(QStringLiteral("about:blank")) : QUrl(qt_text(l.text)));
            c.widget = view;
            break;
        }
        }
        if (c.widget) {
            c.widget->setObjectName(qt_text(l.name));
            c.widget->setGeometry(l.left, l.top, l.width, l.height);
            // Drawn (and clicked) only in its part where the layout's places overlap: outside it, the control
            // beside it or its group box shows.
            if (!l.drawn.empty())
                c.widget->setMask(QRegion(l.drawn.left, l.drawn.top, l.drawn.width, l.drawn.height));
            if (l.hidden)
                c.widget->hide();
        }
        controls_.push_back(std::move(c));
        if (l.picture != Picture::none)
            set_picture(l.name, l.picture);
    }

    void connect_click(QAbstractButton* button, std::string_view name) {
        QObject::connect(button, &QAbstractButton::clicked, this, [this, name] {
            if (!closed_)
                events_.clicked(name);
        });
    }

    void schedule_flush() {
        if (flush_scheduled_)
            return;
        flush_scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            flush_scheduled_ = false;
            bool more = false;
            for (Control& control : controls_) {
                flush(control, append_slice_bytes);
                more = more || !control.pending.empty();
            }
            if (more && !closed_)
                schedule_flush();
        });
    }

    // Puts the pending appends into the box: all of them, or about `limit` bytes ending at a line's end.
    void flush(Control& c, std::size_t limit = std::string::npos) {
        if (c.pending.empty())
            return;
        std::size_t length = c.pending.size();
        if (length > limit) {
            std::size_t line_end = c.pending.rfind('\n', limit);
            if (line_end != std::string::npos) {
                length = line_end + 1;
            } else {
                length = limit; // one long line: cut it, but not inside a UTF-8 sequence
                while (length > 0 && (static_cast<unsigned char>(c.pending[length]) & 0xC0) == 0x80)
                    --length;
                if (length > 0 && c.pending[length - 1] == '\r')
                    --length; // CR LF stays one line end
            }
        }
        auto* edit = static_cast<QPlainTextEdit*>(c.widget);
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(box_text(std::string_view(c.pending).substr(0, length)));
        c.pending.erase(0, length);
        // As a Windows edit box after an append: the caret at the end, the end in view.
        edit->moveCursor(QTextCursor::End);
        edit->ensureCursorVisible();
    }

    void stop_timers() {
        for (Control& c : controls_)
            if (c.timer)
                c.timer->stop();
    }

    QtDesktop& desktop_;
    WindowEvents& events_;
    std::vector<Control> controls_;
    bool activated_ = false;
    bool closed_ = false;
    bool flush_scheduled_ = false;
};

// ---- Message boxes.

BoxAnswer QtMessageBoxes::show(WindowView* owner, const std::string& text, const std::string& title,
                               BoxStyle style) {
    // A child of the window it belongs to: it opens over that window, and stays above it.
    auto* window = dynamic_cast<QWidget*>(owner);
    QMessageBox box(window != nullptr && window->isVisible() ? window : nullptr);
    box.setWindowTitle(qt_text(title));
    box.setText(box_text(text));
    box.setTextFormat(Qt::PlainText);
    switch (style) {
    case BoxStyle::ok_cancel:
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case BoxStyle::error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    case BoxStyle::information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    if (before_show)
        before_show(box, text, title, style);
    box.exec();
    if (style == BoxStyle::ok_cancel)
        return box.clickedButton() == box.button(QMessageBox::Ok) ? BoxAnswer::ok : BoxAnswer::cancel;
    return BoxAnswer::ok;
}

// ---- The program's font and language.

QFont program_font() {
    // The layouts' sizes were made for a 9-point CJK interface face (12 pixels at 96 DPI): a face that holds
    // the windows' Chinese and Latin letters alike, 12 pixels high. WenQuanYi Micro Hei (fonts-wqy-microhei)
    // fits every caption; the others are the usual CJK faces of a Linux desktop. Without any, fontconfig
    // finds the characters in what the machine has.
    static const QStringList faces = {
        QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Zen Hei"),
        QStringLiteral("Droid Sans Fallback")};
    QFont font = QApplication::font();
    const QStringList installed = QFontDatabase::families();
    for (const QString& face : faces)
        if (installed.contains(face)) {
            font.setFamilies({face});
            break;
        }
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    return font;
}

bool install_translations() {
    // Qt's own texts (the message boxes' buttons) in the user's language, from Qt's translations
    // (qt6-translations-l10n); English where there are none.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

// ---- The desktop.

QtDesktop::QtDesktop() : profile_(new QWebEngineProfile(qApp)) {
    // One look wherever the program runs, until a skin changes its colours: the Fusion style and the
    // program's font.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setFont(program_font());
    // No storage name: off the record, so nothing of the login is written to disk.
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    cookies_ = make_qt_cookie_store(*profile_);
}

QtDesktop::~QtDesktop() {
    for (auto& [layout, window] : std::vector(open_))
        delete window;
    open_.clear();
    cookies_.reset();
    delete profile_;
}

QtDesktop::Window* QtDesktop::make_window(const WindowLayout& layout, WindowEvents& events) {
    auto* window = new Window(*this, layout, events);
    for (const auto& [l, title] : titles_)
        if (l == &layout)
            window->setWindowTitle(qt_text(title));
    open_.emplace_back(&layout, window);
    return window;
}

void QtDesktop::forget(Window* window) {
    std::erase_if(open_, [&](const auto& entry) { return entry.second == window; });
}

WindowView& QtDesktop::open_window(const WindowLayout& layout, WindowEvents& events) {
    Window* window = make_window(layout, events);
    window->start_timers();
    events.created(*window);
    if (!window->closed()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    return *window;
}

void QtDesktop::run_modal(const WindowLayout& layout, WindowEvents& events) {
    QPointer<Window> window = make_window(layout, events);
    window->setWindowModality(Qt::ApplicationModal);
    window->start_timers();
    events.created(*window);
    if (window.isNull() || window->closed())
        return;
    QEventLoop loop;
    QObject::connect(window.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    window->raise();
    window->activateWindow();
    loop.exec();
}

void QtDesktop::skin_attached(std::span<const std::uint8_t> skin) {
    apply_skin(skin);
}

void QtDesktop::pumped_wait(int milliseconds) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(milliseconds - elapsed.elapsed()), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

void QtDesktop::run_shutdown_routine() {
    if (shut_down_)
        return;
    shut_down_ = true;
    if (shutdown_)
        shutdown_();
}

void QtDesktop::end_program(int code) {
    run_shutdown_routine();
    std::fflush(nullptr);
    // Straight out: the browser engine's threads do not survive the static destructors of a normal exit.
    std::quick_exit(code);
}

void QtDesktop::post(std::function<void()> job) {
    QMetaObject::invokeMethod(qApp, std::move(job), Qt::QueuedConnection);
}

void QtDesktop::set_window_title(const WindowLayout& layout, std::string title) {
    titles_.emplace_back(&layout, std::move(title));
}

QWidget* QtDesktop::window_widget(const WindowLayout& layout) const {
    for (const auto& [l, window] : open_)
        if (l == &layout && !window->closed())
            return window;
    return nullptr;
}

// ---- Skins.

bool apply_skin(std::span<const std::uint8_t> skin) {
    using namespace vestrel::skin;
    SkinTheme theme;
    if (read_skin(skin.data(), static_cast<uint32_t>(skin.size()), theme) != skin_attached)
        return false;
    auto colour = [&](ColourRole role) {
        const std::uint32_t c = theme.colours[role];
        return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                      static_cast<int>((c >> 16) & 0xFF));
    };
    QPalette palette;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, colour(window_background));
        palette.setColor(group, QPalette::WindowText, colour(window_text));
        palette.setColor(group, QPalette::Button, colour(button_face));
        palette.setColor(group, QPalette::ButtonText, colour(button_text));
        palette.setColor(group, QPalette::Base, colour(edit_background));
        palette.setColor(group, QPalette::AlternateBase, colour(edit_background));
        palette.setColor(group, QPalette::Text, colour(edit_text));
        palette.setColor(group, QPalette::Highlight, colour(accent));
        palette.setColor(group, QPalette::HighlightedText, colour(button_text));
        palette.setColor(group, QPalette::Light, colour(button_face).lighter(130));
        palette.setColor(group, QPalette::Mid, colour(button_border));
        palette.setColor(group, QPalette::Dark, colour(button_border));
        palette.setColor(group, QPalette::Shadow, colour(button_border).darker(130));
        palette.setColor(group, QPalette::ToolTipBase, colour(edit_background));
        palette.setColor(group, QPalette::ToolTipText, colour(edit_text));
        palette.setColor(group, QPalette::PlaceholderText, colour(edit_text));
    }
    QColor disabled_text = colour(window_text);
    disabled_text.setAlpha(110);
    palette.setColor(QPalette::Disabled, QPalette::Window, colour(window_background));
    palette.setColor(QPalette::Disabled, QPalette::Base, colour(window_background));
    palette.setColor(QPalette::Disabled, QPalette::Button, colour(button_face).darker(115));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, colour(button_text).darker(140));

    // Buttons drawn as the skin engine draws them: the face, a border, the pressed colour.
    auto css = [&](ColourRole role) { return colour(role).name(); };
    QString sheet =
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 2px; padding: 2px; }"
                       "QPushButton:pressed { background-color: %4; }"
                       "QPushButton:disabled { background-color: %5; color: %6; }"
                       "QPushButton:focus { border: 1px solid %7; }"
                       "QCheckBox { spacing: 3px; }")
            .arg(css(button_face), css(button_text), css(button_border), css(button_pressed),
                 colour(button_face).darker(115).name(), colour(button_text).darker(140).name(), css(accent));
    skin_band_height = static_cast<int>(theme.band_height);
    skin_band_colour = colour(accent);

    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette);
    qApp->setStyleSheet(sheet);
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update();
    return true;
}

} // namespace vestrel::app
