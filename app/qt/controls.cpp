#include "app/qt/controls.h"

#include "app/qt/text.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <climits>
#include <functional>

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
        : WidgetControl(layout, new QLabel(box_text(layout.text), parent)) {
        widget_->setTextFormat(Qt::PlainText);
        // Wrapped where the label holds more than one line ("戳我打赏我!!"), clipped at its right edge
        // otherwise, as a Windows label is.
        widget_->setWordWrap(layout.height >= 2 * widget_->fontMetrics().lineSpacing());
        widget_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Opaque, as a Windows label is: the login window's labels sit over the page.
        widget_->setAutoFillBackground(true);
    }
    // Lines end in CR LF in the program's texts (a summary of two lines), in LF in a Qt label's.
    void set_text(const std::string& text) override { widget_->setText(box_text(text)); }
    std::string text() override { return program_text(widget_->text()); }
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

// A check box; a tick set by the program is no click.
class CheckBox final : public Button<QCheckBox> {
public:
    CheckBox(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : Button(host, layout, new QCheckBox(qt_text(layout.text), parent)) {
        widget_->setChecked(layout.checked);
    }
    bool is_checked() const override { return widget_->isChecked(); }
    void set_checked(bool checked) override { widget_->setChecked(checked); }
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

// A single-line box for any text: the user's edits go to the presenter, the program's own do not.
class TextEdit final : public WidgetControl<QLineEdit> {
public:
    TextEdit(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QLineEdit(qt_text(layout.text), parent)) {
        std::string_view name = layout.name;
        QObject::connect(widget_, &QLineEdit::textEdited, widget_,
                         [&host, name] { host.text_changed(name); });
    }
    void set_text(const std::string& text) override { widget_->setText(qt_text(text)); }
    std::string text() override { return utf8(widget_->text()); }
};

// An item view that reports the selection changes the user makes, and not those the program makes while
// `quiet` is set. The flag lives with the widget, which may outlast its control by a moment.
template <typename View>
class ReportingView final : public View {
public:
    explicit ReportingView(QWidget* parent) : View(parent) {}
    std::function<void()> user_changed_selection;
    // Enter on the view, when set: it takes the key.
    std::function<void()> user_pressed_enter;
    bool quiet = false;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
        View::selectionChanged(selected, deselected);
        if (!quiet && user_changed_selection)
            user_changed_selection();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (user_pressed_enter && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            user_pressed_enter();
            event->accept();
            return;
        }
        View::keyPressEvent(event);
    }
};

// While it lives, the program's changes to a list's selection go unreported.
class Quiet {
public:
    explicit Quiet(bool& quiet) : quiet_(quiet), was_(quiet) { quiet_ = true; }
    ~Quiet() { quiet_ = was_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    bool& quiet_;
    bool was_;
};

// A drop-down list to choose from. Its items may be many (an account's folders): the box keeps the size its
// layout gives it instead of measuring every item, and long ones are shortened in the middle, where a path's
// least telling part is.
class ComboBox final : public WidgetControl<QComboBox> {
public:
    ComboBox(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new QComboBox(parent)) {
        widget_->setEditable(false);
        widget_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        widget_->setMaxVisibleItems(20);
        auto* list = new QListView(widget_);
        list->setUniformItemSizes(true);
        list->setTextElideMode(Qt::ElideMiddle);
        widget_->setView(list);
        std::string_view name = layout.name;
        QObject::connect(widget_, &QComboBox::currentIndexChanged, widget_,
                         [&host, name] { host.selection_changed(name); });
    }
    std::string text() override { return utf8(widget_->currentText()); }
    // The program's changes go unreported: the box's signals wait meanwhile.
    void set_items(const std::vector<std::string>& items) override {
        const QSignalBlocker quiet(widget_);
        QStringList list;
        list.reserve(static_cast<qsizetype>(items.size()));
        for (const std::string& item : items)
            list.push_back(qt_text(item));
        widget_->clear();
        widget_->addItems(list);
        widget_->setCurrentIndex(-1);
    }
    int selected() const override { return widget_->currentIndex(); }
    void select(int index) override {
        const QSignalBlocker quiet(widget_);
        widget_->setCurrentIndex(index >= 0 && index < widget_->count() ? index : -1);
    }
};

// Items as wide as the list's visible part, so that a long one is shortened (in the middle, the view's
// elide mode) instead of running out of sight behind a scroll bar.
class FittingItems final : public QStyledItemDelegate {
public:
    explicit FittingItems(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(view_->viewport()->width());
        return size;
    }

private:
    QAbstractItemView* view_;
};

// A one-column list with one item selectable; an item shortened to fit shows whole in its tooltip.
class ListBox final : public WidgetControl<ReportingView<QListWidget>> {
public:
    ListBox(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new ReportingView<QListWidget>(parent)) {
        widget_->setSelectionMode(QAbstractItemView::SingleSelection);
        widget_->setUniformItemSizes(true);
        widget_->setTextElideMode(Qt::ElideMiddle);
        widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        widget_->setItemDelegate(new FittingItems(widget_));
        std::string_view name = layout.name;
        widget_->user_changed_selection = [&host, name] { host.selection_changed(name); };
    }
    void set_items(const std::vector<std::string>& items) override {
        Quiet quiet(widget_->quiet);
        widget_->clear();
        for (const std::string& item : items) {
            auto* row = new QListWidgetItem(qt_text(item), widget_);
            row->setToolTip(row->text()); // the whole of a shortened one
        }
        widget_->setCurrentRow(-1);
    }
    int selected() const override {
        const QModelIndexList rows = widget_->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    void select(int index) override {
        Quiet quiet(widget_->quiet);
        if (index < 0 || index >= widget_->count()) {
            widget_->clearSelection();
            widget_->setCurrentRow(-1);
            return;
        }
        widget_->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
        widget_->scrollToItem(widget_->item(index));
    }
};

// A list view's rows, held by its presenter: the model asks for a row when the view draws it, and keeps the
// last one asked, so the columns of a row (and its tooltip and font) cost one call.
class RowModel final : public QAbstractTableModel {
public:
    RowModel(ControlHost& host, const ControlLayout& layout, QObject* parent)
        : QAbstractTableModel(parent), host_(host), layout_(layout) {}

    void set_heading_font(const QFont& font) { heading_font_ = font; }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(layout_.columns.size());
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            static_cast<std::size_t>(section) < layout_.columns.size())
            return qt_text(layout_.columns[static_cast<std::size_t>(section)].title);
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_)
            return {};
        switch (role) {
        case Qt::DisplayRole: {
            const ListRow& row = row_at(index.row());
            const auto column = static_cast<std::size_t>(index.column());
            return column < row.cells.size() ? qt_text(row.cells[column]) : QString();
        }
        case Qt::ToolTipRole: {
            const ListRow& row = row_at(index.row());
            return row.tooltip.empty() ? QVariant() : QVariant(qt_text(row.tooltip));
        }
        case Qt::FontRole:
            return row_at(index.row()).heading ? QVariant(heading_font_) : QVariant();
        default:
            return {};
        }
    }

    // Rows added or taken away at the end, and every row drawn again: the view keeps its place and the
    // selection where it is still in range.
    void set_row_count(std::size_t rows) {
        const int count = static_cast<int>(std::min<std::size_t>(rows, INT_MAX));
        cached_row_ = -1;
        if (count > rows_) {
            beginInsertRows({}, rows_, count - 1);
            rows_ = count;
            endInsertRows();
        } else if (count < rows_) {
            beginRemoveRows({}, count, rows_ - 1);
            rows_ = count;
            endRemoveRows();
        }
        if (rows_ > 0 && columnCount({}) > 0)
            dataChanged(index(0, 0), index(rows_ - 1, columnCount({}) - 1));
    }

private:
    const ListRow& row_at(int row) const {
        if (row != cached_row_) {
            ListRow fresh = host_.list_row(layout_.name, static_cast<std::size_t>(row));
            cached_ = std::move(fresh);
            cached_row_ = row;
        }
        return cached_;
    }

    ControlHost& host_;
    const ControlLayout& layout_;
    int rows_ = 0;
    QFont heading_font_;
    mutable int cached_row_ = -1;
    mutable ListRow cached_;
};

// Rows in columns that the presenter holds (RowModel): only the rows on screen are asked for, every row is
// as high as the next so none is measured, and no row has a widget of its own, so a million rows cost what
// a screenful does. One row is selectable; a double click names its row.
class ListView final : public WidgetControl<ReportingView<QTableView>> {
public:
    ListView(ControlHost& host, const ControlLayout& layout, QWidget* parent)
        : WidgetControl(layout, new ReportingView<QTableView>(parent)),
          model_(new RowModel(host, layout, widget_)) {
        QFont heading = widget_->font();
        heading.setBold(true);
        model_->set_heading_font(heading);
        widget_->setModel(model_);
        widget_->setSelectionBehavior(QAbstractItemView::SelectRows);
        widget_->setSelectionMode(QAbstractItemView::SingleSelection);
        widget_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        widget_->setShowGrid(false);
        widget_->setWordWrap(false);
        widget_->setTextElideMode(Qt::ElideMiddle);
        widget_->setCornerButtonEnabled(false);
        widget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        widget_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        QHeaderView* rows = widget_->verticalHeader();
        rows->hide();
        rows->setSectionResizeMode(QHeaderView::Fixed);
        rows->setMinimumSectionSize(1);
        rows->setDefaultSectionSize(widget_->fontMetrics().height() + 6);
        QHeaderView* columns = widget_->horizontalHeader();
        columns->setSectionResizeMode(QHeaderView::Interactive);
        columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        columns->setHighlightSections(false);
        columns->setStretchLastSection(true);
        for (std::size_t i = 0; i < layout.columns.size(); ++i)
            columns->resizeSection(static_cast<int>(i), layout.columns[i].width);

        std::string_view name = layout.name;
        QObject::connect(widget_, &QAbstractItemView::doubleClicked, widget_,
                         [&host, name](const QModelIndex& index) {
                             if (index.isValid())
                                 host.double_clicked(name, static_cast<std::size_t>(index.row()));
                         });
        widget_->user_changed_selection = [&host, name] { host.selection_changed(name); };
        // Enter does to the selected row what a double click does, for a user without a mouse.
        widget_->user_pressed_enter = [this, &host, name] {
            if (const int row = selected(); row >= 0)
                host.double_clicked(name, static_cast<std::size_t>(row));
        };
    }

    int selected() const override {
        const QModelIndexList rows = widget_->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    void select(int index) override {
        Quiet quiet(widget_->quiet);
        if (index < 0 || index >= model_->rowCount({})) {
            widget_->selectionModel()->clear();
            return;
        }
        const QModelIndex row = model_->index(index, 0);
        widget_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        widget_->scrollTo(row);
    }
    void set_row_count(std::size_t rows) override {
        Quiet quiet(widget_->quiet);
        const int before = selected();
        model_->set_row_count(rows);
        // A selected row that went takes the selection with it (the view would move it to a row beside).
        if (before >= model_->rowCount({}))
            widget_->selectionModel()->clear();
    }

private:
    RowModel* model_; // owned by the view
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
        return std::make_unique<TextEdit>(host, layout, parent);
    case ControlKind::combo_box:
        return std::make_unique<ComboBox>(host, layout, parent);
    case ControlKind::list_box:
        return std::make_unique<ListBox>(host, layout, parent);
    case ControlKind::list_view:
        return std::make_unique<ListView>(host, layout, parent);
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
