// The Linux desktop program for real, in-process: the Qt desktop, its windows and the browser engine on a
// virtual display (tests/app/run-qt), the presenters over them, nimbara-sim as a separate program on
// loopback. The test plays the user: it types into the page of the browser control, clicks the windows'
// controls and answers the message boxes.
//
// With VESTREL_SCREENSHOT_DIR set, the flow leaves pictures of the three windows there
// (tests/app/qt-screenshots).
#include "app/pictures.h"
#include "app/program.h"
#include "app/qt/desktop.h"
#include "assets/constant_data.h"
#include "sim/sim_client.h"
#include "web/cookie_store_cases.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vestrel {
namespace {

using app::BoxStyle;

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// ---- The cookie store's contract against a real off-the-record profile.

struct QtStoreHolder {
    app::QtDesktop desktop;
    QWebEnginePage* page = nullptr; // the store comes alive with the profile's first page
    QtStoreHolder() {
        page = new QWebEnginePage(&desktop.profile());
        page->setUrl(QUrl(QStringLiteral("about:blank")));
    }
    ~QtStoreHolder() { delete page; }
};

CookieStore& qt_store() {
    static QtStoreHolder* holder = new QtStoreHolder; // lives to the end: pages go before their profile
    return holder->desktop.cookie_store();
}

INSTANTIATE_TEST_SUITE_P(QtProfile, CookieStoreTest,
                         ::testing::Values(StoreKind{"qt_profile",
                                                     []() -> CookieStore& { return qt_store(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QtCookieStore, HostOnlyAndDomainCookiesReachTheirHosts) {
    CookieStore& store = qt_store();
    ASSERT_TRUE(store.set_cookie("http://pan.qt.nimbara.test", "HOST", "h; path=/"));
    ASSERT_TRUE(
        store.set_cookie("http://pan.qt.nimbara.test", "DOMAIN", "d; path=/; domain=qt.nimbara.test", true));
    EXPECT_EQ(store.get_cookies("http://pan.qt.nimbara.test", false).value_or(""), "HOST=h");
    EXPECT_EQ(store.get_cookies("http://pan.qt.nimbara.test", true).value_or(""), "HOST=h; DOMAIN=d");
    // The domain cookie reaches a sibling host, the host-only one does not.
    EXPECT_EQ(store.get_cookies("http://www.qt.nimbara.test", true).value_or(""), "DOMAIN=d");
    // A domain that does not cover the host is refused, as the browser refuses it.
    EXPECT_FALSE(store.set_cookie("http://pan.qt.nimbara.test", "X", "1; domain=example.test"));
    clear_host_cookies("pan.qt.nimbara.test", store);
    EXPECT_EQ(read_host_cookies("pan.qt.nimbara.test", store), "");
    EXPECT_EQ(store.get_cookies("http://www.qt.nimbara.test", true).value_or(""), "");
}

// ---- Skins.

TEST(QtSkins, ASkinFileBecomesThePaletteAndAnUnreadableOneChangesNothing) {
    app::QtDesktop desktop;
    std::vector<std::uint8_t> broken(assets::login_skin().begin(), assets::login_skin().end());
    ASSERT_GT(broken.size(), 40u);
    broken[30] ^= 0xFF; // the checksum no longer holds
    const QColor before = QApplication::palette().color(QPalette::Window);
    EXPECT_FALSE(desktop.apply_skin(broken));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), before);
    EXPECT_FALSE(desktop.apply_skin({}));

    const QFont font = QApplication::font();
    ASSERT_TRUE(desktop.apply_skin(assets::login_skin()));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x1F, 0x2A, 0x38));
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(0x12, 0x1A, 0x24));
    ASSERT_TRUE(desktop.apply_skin(assets::donation_skin()));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xFF, 0xF4, 0xE6));
    // The font stays the one the layouts were made for.
    EXPECT_EQ(QApplication::font(), font);
}

// ---- nimbara-sim, the program, on loopback.

class SimProcess {
public:
    // Starts nimbara-sim on a generated account, written to a file first so the test knows every file's
    // digest.
    // `edit`, when given, changes the account before the simulator starts on it.
    explicit SimProcess(const QStringList& extra = {},
                        const std::function<void(nlohmann::json&)>& edit = {}) {
        account_file_ =
            (std::filesystem::temp_directory_path() /
             ("vestrel-qt-account-" + std::to_string(QCoreApplication::applicationPid()) + ".json"))
                .string();
        QProcess dump;
        dump.start(QStringLiteral(VESTREL_NIMBARA_SIM),
                   {"--generate", "files=150,dirs=20,duplicates=0.25,large=1", "--seed", "11",
                    "--dump-account", q(account_file_)});
        dump.waitForFinished(30000);
        {
            std::ifstream in(account_file_);
            account_ = nlohmann::json::parse(in, nullptr, false);
        }
        if (edit) {
            edit(account_);
            std::ofstream(account_file_) << account_.dump();
        }
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(
            QStringLiteral(VESTREL_NIMBARA_SIM),
            QStringList{"--port", "0", "--account", q(account_file_), "--delete-interval-ms", "10"} + extra);
        if (!process_.waitForStarted(10000))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!process_.canReadLine() && waited.elapsed() < 10000)
            process_.waitForReadyRead(200);
        const std::string line = process_.readLine().toStdString();
        const std::string prefix = "listening on ";
        if (line.starts_with(prefix)) {
            url_ = line.substr(prefix.size());
            while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r'))
                url_.pop_back();
        }
    }
    ~SimProcess() {
        process_.terminate();
        process_.waitForFinished(5000);
        std::filesystem::remove(account_file_);
    }

    const std::string& url() const { return url_; }
    const nlohmann::json& account() const { return account_; }
    nlohmann::json state() const { return testing::http(url_ + "/sim/state").json(); }

    // The login cookies a browser gets from the sign-in form.
    std::string login_cookies() const {
        auto reply = testing::http(url_ + "/passport/login", {}, true, "username=demo&password=demo");
        std::string cookies;
        for (const std::string& set : reply.header("Set-Cookie"))
            cookies += (cookies.empty() ? "" : "; ") + set.substr(0, set.find(';'));
        return cookies;
    }

private:
    QProcess process_;
    std::string account_file_;
    std::string url_;
    nlohmann::json account_;
};

// ---- The user's side.

struct Box {
    std::string text, title;
    BoxStyle style;
};

// Answers every message box (OK, or Cancel for style 1 when asked) once it is on the screen, and keeps what
// it showed.
// With VESTREL_SCREENSHOT_DIR set, saves that part of the screen as the picture `name` there.
void save_screen_area(const QRect& area, const std::string& name) {
    const char* dir = std::getenv("VESTREL_SCREENSHOT_DIR");
    if (dir == nullptr)
        return;
    QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QDir().mkpath(QString::fromLocal8Bit(dir));
    picture.save(QString::fromLocal8Bit(dir) + "/" + q(name), "PNG");
}

// Answers every message box (OK, or Cancel for style 1 when asked) once it is on the screen, and keeps what
// it showed and the window it opened over. With a name in `shots`, the next box is pictured with its
// window first.
struct BoxAnswers {
    std::vector<Box> shown;
    std::vector<QWidget*> parents;
    std::deque<std::string> shots;
    bool cancel = false;
    explicit BoxAnswers(app::QtDesktop& desktop) {
        desktop.qt_message_boxes().before_show = [this](QMessageBox& box, const std::string& text,
                                                        const std::string& title, BoxStyle style) {
            shown.push_back({text, title, style});
            parents.push_back(box.parentWidget());
            const bool press_cancel = cancel && style == BoxStyle::ok_cancel;
            std::string shot;
            if (!shots.empty()) {
                shot = shots.front();
                shots.pop_front();
            }
            QTimer::singleShot(shot.empty() ? 50 : 400, &box, [&box, press_cancel, shot] {
                if (!shot.empty()) {
                    QRect area = box.frameGeometry();
                    if (box.parentWidget() != nullptr)
                        area |= box.parentWidget()->frameGeometry();
                    save_screen_area(area, shot);
                }
                box.button(press_cancel ? QMessageBox::Cancel : QMessageBox::Ok)->click();
            });
        };
    }
};

template <typename T = QWidget>
T* control(QWidget* window, std::string_view name) {
    return window ? window->findChild<T*>(q(name)) : nullptr;
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    return QTest::qWaitFor(done, timeout_ms);
}

// The page's title once the page has loaded.
std::string page_title(QWebEngineView* view) {
    return view ? utf8(view->page()->title()) : std::string();
}

std::string run_script(QWebEngineView* view, const QString& script) {
    QString result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value.toString();
        done = true;
    });
    wait_for([&] { return done; }, 10000);
    return utf8(result);
}

void save_screenshot(QWidget* window, const char* name) {
    const char* dir = std::getenv("VESTREL_SCREENSHOT_DIR");
    if (dir == nullptr || window == nullptr)
        return;
    QTest::qWait(300); // the last paint, the page's included
    QScreen* screen = window->screen();
    QPixmap picture = screen->grabWindow(window->winId());
    QDir().mkpath(QString::fromLocal8Bit(dir));
    picture.save(QString::fromLocal8Bit(dir) + "/" + name, "PNG");
}

// Distinct colours in a widget's picture: a picture box that draws nothing has one.
int colours_in(QWidget* widget) {
    QImage image = widget->grab().toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

// ---- The view alone: one window built from the main window's layout, driven as a presenter drives it.

struct RecordingEvents : app::WindowEvents {
    std::vector<std::string> events;
    app::WindowView* view = nullptr;
    void created(app::WindowView& v) override {
        view = &v;
        events.push_back("created");
    }
    void first_activated() override { events.push_back("first_activated"); }
    void clicked(std::string_view control) override { events.push_back("clicked:" + std::string(control)); }
    void timer_elapsed(std::string_view timer) override { events.push_back("timer:" + std::string(timer)); }
    void closing() override { events.push_back("closing"); }
    void escape_pressed() override { events.push_back("escape"); }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
};

TEST(QtWindowView, BuildsTheLayoutAndDoesWhatThePresenterAsks) {
    app::QtDesktop desktop;
    RecordingEvents events;
    app::WindowView& view = desktop.open_window(app::main_window_layout(), events);
    QWidget* window = desktop.window_widget(app::main_window_layout());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(events.events.front(), "created");
    EXPECT_EQ(utf8(window->windowTitle()), "Vestrel Ver.Test1.2");
    // The layout's outer 443x451, less the nominal frame: the client area the controls were placed in.
    EXPECT_EQ(window->size(), QSize(443 - 2 * 3, 451 - 26 - 3));
    // Every control of the layout, at its place (inside its group box), with its first text.
    for (const app::ControlLayout& c : app::main_window_layout().controls) {
        if (c.kind == app::ControlKind::timer)
            continue;
        QWidget* widget = control(window, c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
        EXPECT_EQ(widget->parentWidget()->objectName(), c.parent.empty() ? QString() : q(c.parent)) << c.name;
        EXPECT_EQ(widget->isVisibleTo(window), !c.hidden) << c.name;
        if (c.kind != app::ControlKind::picture_box && c.kind != app::ControlKind::picture_button) {
            EXPECT_EQ(view.text(c.name), std::string(c.text)) << c.name;
        }
    }
    // The data timer runs from the start.
    ASSERT_TRUE(wait_for([&] { return events.count("timer:时钟_数据") >= 2; }, 2000));
    view.set_timer("时钟_数据", 0);
    QTest::qWait(50);
    const int ticks = events.count("timer:时钟_数据");
    QTest::qWait(400);
    EXPECT_EQ(events.count("timer:时钟_数据"), ticks);

    view.set_text("标签_目录", "目录数:12");
    EXPECT_EQ(utf8(control<QLabel>(window, "标签_目录")->text()), "目录数:12");
    view.set_enabled("按钮_执行", false);
    EXPECT_FALSE(control(window, "按钮_执行")->isEnabled());
    view.move("图片框_加载", 63, 74);
    EXPECT_EQ(control(window, "图片框_加载")->pos(), QPoint(63, 74));
    view.set_visible("图片框_加载", true);
    EXPECT_TRUE(control(window, "图片框_加载")->isVisible());
    EXPECT_FALSE(view.is_checked("输出重复"));
    control<QCheckBox>(window, "输出重复")->click();
    EXPECT_TRUE(view.is_checked("输出重复"));
    EXPECT_EQ(events.count("clicked:输出重复"), 1);
    // Text that the keyboard could not type still goes in from the program, and comes back as it went.
    view.set_text("编辑框_线程数", " +12");
    EXPECT_EQ(view.text("编辑框_线程数"), " +12");

    // A big batch of appends: every line, in order, CR LF kept, whether read at once or after the slices.
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "/目录/文件-" + std::to_string(i) + ".txt\r\n";
    const std::string before = view.text("编辑框_输出");
    view.append_text("编辑框_输出", "[重复文件]\r\n");
    view.append_text("编辑框_输出", lines);
    view.append_text("编辑框_日志", ">>开始删除文件\r\n");
    EXPECT_EQ(view.text("编辑框_输出"), before + "[重复文件]\r\n" + lines);
    view.append_text("编辑框_输出", lines);
    ASSERT_TRUE(wait_for(
        [&] { return control<QPlainTextEdit>(window, "编辑框_输出")->document()->blockCount() > 2 * 20000; },
        10000));
    QTest::qWait(100);
    EXPECT_EQ(view.text("编辑框_输出"), before + "[重复文件]\r\n" + lines + lines);
    EXPECT_NE(view.text("编辑框_日志").find(">>开始删除文件\r\n"), std::string::npos);

    // Closing from the presenter's side: no closing event, the window goes, and once the event loop has
    // turned its memory is freed.
    const QPointer<QWidget> closed = window;
    view.close();
    EXPECT_EQ(desktop.window_widget(app::main_window_layout()), nullptr);
    QTest::qWait(50);
    EXPECT_EQ(events.count("closing"), 0);
    EXPECT_TRUE(closed.isNull());
}

TEST(QtWindowView, TheCloseControlAsksThePresenterAndEscReachesIt) {
    app::QtDesktop desktop;
    RecordingEvents events;
    desktop.open_window(app::donation_window_layout(), events);
    QWidget* window = desktop.window_widget(app::donation_window_layout());
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(events.count("escape"), 1);
    const QPointer<QWidget> closed = window;
    window->close();
    EXPECT_EQ(events.count("closing"), 1);
    QTest::qWait(50);
    EXPECT_EQ(desktop.window_widget(app::donation_window_layout()), nullptr);
    EXPECT_TRUE(closed.isNull());
}

// A click on a control through its top-level window, as the window system delivers one: a window blocked by
// a modal one does not get it (a click sent to the control itself would).
void click_in_window(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(window, at.value_or(widget->rect().center())));
}

// A double click likewise: two presses in time, of which the window system makes the double click.
void double_click_in_window(QWidget* widget, QPoint at) {
    QWidget* window = widget->window();
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
}

// The review window's controls, driven as its presenter drives them: the list view's rows come from the
// presenter as they are drawn, and only those; the user's choices, edits and double clicks come back as
// events, the program's own changes do not.
struct ReviewEvents : RecordingEvents {
    std::size_t rows_asked = 0;
    std::size_t last_row_asked = 0;
    std::string generation = "a";
    app::ListRow list_row(std::string_view control, std::size_t row) override {
        EXPECT_EQ(control, "列表_分组");
        ++rows_asked;
        last_row_asked = row;
        app::ListRow out;
        out.heading = row % 3 == 0;
        out.cells = {"/目录/文件-" + std::to_string(row) + generation, std::to_string(row) + " 字节",
                     "2024-01-02 03:04:05", out.heading ? "删 2 份" : "删除"};
        if (row % 2 == 0)
            out.tooltip = "/整个/路径/文件-" + std::to_string(row);
        return out;
    }
    void double_clicked(std::string_view control, std::size_t row) override {
        events.push_back("double:" + std::string(control) + ":" + std::to_string(row));
    }
    void selection_changed(std::string_view control) override {
        events.push_back("selected:" + std::string(control));
    }
    void text_changed(std::string_view control) override { events.push_back("text:" + std::string(control)); }
};

TEST(QtWindowView, TheReviewWindowsListsAskOnlyForWhatTheyShowAndReportTheUsersChoices) {
    app::QtDesktop desktop;
    ReviewEvents events;
    app::WindowView& view = desktop.open_window(app::review_window_layout(), events);
    QWidget* window = desktop.window_widget(app::review_window_layout());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(utf8(window->windowTitle()), "删除预览");
    for (const app::ControlLayout& c : app::review_window_layout().controls) {
        if (c.kind == app::ControlKind::timer)
            continue;
        QWidget* widget = control(window, c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
        EXPECT_EQ(widget->font(), QApplication::font()) << c.name;
    }
    EXPECT_TRUE(view.is_checked("删除前再核对")) << "ticked by its layout";
    view.set_checked("删除前再核对", false);
    EXPECT_FALSE(view.is_checked("删除前再核对"));
    view.set_checked("删除前再核对", true);
    EXPECT_TRUE(control<QCheckBox>(window, "删除前再核对")->isChecked());

    // The list view: its columns as the layout gives them, no rows until the presenter says how many.
    auto* list = control<QTableView>(window, "列表_分组");
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->model();
    std::span<const app::ListColumn> columns;
    for (const app::ControlLayout& c : app::review_window_layout().controls)
        if (c.name == "列表_分组")
            columns = c.columns;
    ASSERT_EQ(model->columnCount(), static_cast<int>(columns.size()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(utf8(model->headerData(static_cast<int>(i), Qt::Horizontal).toString()), columns[i].title);
        if (i + 1 < columns.size()) {
            EXPECT_EQ(list->horizontalHeader()->sectionSize(static_cast<int>(i)), columns[i].width);
        }
    }
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(events.rows_asked, 0u);

    // A million rows: a screenful is asked for, each row once for all its columns.
    view.set_row_count("列表_分组", 1000000);
    QTest::qWait(100);
    EXPECT_EQ(model->rowCount(), 1000000);
    const int on_screen = list->viewport()->height() / list->verticalHeader()->defaultSectionSize() + 1;
    EXPECT_GT(events.rows_asked, 0u);
    EXPECT_LE(events.rows_asked, static_cast<std::size_t>(3 * on_screen)) << "on screen: " << on_screen;
    EXPECT_LT(events.last_row_asked, static_cast<std::size_t>(on_screen));
    const std::size_t asked = events.rows_asked;
    EXPECT_EQ(utf8(model->data(model->index(40, 0)).toString()), "/目录/文件-40a");
    EXPECT_EQ(utf8(model->data(model->index(40, 3)).toString()), "删除");
    EXPECT_EQ(utf8(model->data(model->index(40, 1)).toString()), "40 字节");
    EXPECT_EQ(utf8(model->data(model->index(40, 0), Qt::ToolTipRole).toString()), "/整个/路径/文件-40");
    EXPECT_FALSE(model->data(model->index(40, 0), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model->data(model->index(41, 0), Qt::ToolTipRole).isValid()) << "no tooltip: none shown";
    EXPECT_EQ(events.rows_asked, asked + 2) << "row 40 once for its columns, tooltip and font; then row 41";
    EXPECT_TRUE(model->data(model->index(42, 2), Qt::FontRole).value<QFont>().bold()) << "a heading row";
    const int row_height = list->verticalHeader()->defaultSectionSize();
    EXPECT_GE(row_height, list->fontMetrics().height());

    // The program's selection shows the row and says nothing; the user's click and double click do.
    view.select("列表_分组", 999990);
    EXPECT_EQ(view.selected("列表_分组"), 999990);
    QTest::qWait(50);
    EXPECT_GT(events.last_row_asked, 999000u) << "scrolled to the selected row";
    EXPECT_EQ(events.count("selected:列表_分组"), 0);
    const QModelIndex target = model->index(999988, 0);
    const QPoint middle = list->visualRect(target).center();
    click_in_window(list->viewport(), middle);
    EXPECT_EQ(view.selected("列表_分组"), 999988);
    EXPECT_EQ(events.count("selected:列表_分组"), 1);
    QTest::qWait(QApplication::doubleClickInterval() + 100); // two clicks, not a double click
    double_click_in_window(list->viewport(), list->visualRect(model->index(999987, 0)).center());
    EXPECT_EQ(events.count("double:列表_分组:999987"), 1);
    EXPECT_EQ(view.selected("列表_分组"), 999987);

    // Fewer rows: the selection goes where its row went, silently; it stays where its row is still there.
    events.events.clear();
    view.set_row_count("列表_分组", 50);
    EXPECT_EQ(view.selected("列表_分组"), -1);
    view.select("列表_分组", 7);
    view.set_row_count("列表_分组", 60);
    EXPECT_EQ(view.selected("列表_分组"), 7);
    // The same count again redraws: every row shown is asked for anew.
    events.generation = "b";
    view.set_row_count("列表_分组", 60);
    EXPECT_EQ(view.selected("列表_分组"), 7);
    QTest::qWait(50);
    EXPECT_EQ(utf8(model->data(model->index(7, 0)).toString()), "/目录/文件-7b");
    view.select("列表_分组", -1);
    EXPECT_EQ(view.selected("列表_分组"), -1);
    view.set_row_count("列表_分组", 0);
    EXPECT_EQ(view.selected("列表_分组"), -1);
    EXPECT_EQ(events.count("selected:列表_分组"), 0);

    // The drop-down: items without a choice, the program's choice silent, the user's reported.
    auto* rules = control<QComboBox>(window, "组合框_规则");
    ASSERT_NE(rules, nullptr);
    EXPECT_FALSE(rules->isEditable());
    const std::vector<std::string> rule_names = {"按遍历顺序", "最早",     "最新",     "路径最短",
                                                 "路径最长",   "层级最浅", "层级最深", "按名称"};
    view.set_items("组合框_规则", rule_names);
    EXPECT_EQ(rules->count(), 8);
    EXPECT_EQ(view.selected("组合框_规则"), -1);
    view.select("组合框_规则", 2);
    EXPECT_EQ(view.selected("组合框_规则"), 2);
    EXPECT_EQ(utf8(rules->currentText()), "最新");
    view.select("组合框_规则", 8);
    EXPECT_EQ(view.selected("组合框_规则"), -1);
    view.select("组合框_规则", 2);
    EXPECT_EQ(events.count("selected:组合框_规则"), 0);
    rules->setFocus();
    QTest::keyClick(rules, Qt::Key_Down);
    EXPECT_EQ(view.selected("组合框_规则"), 3);
    EXPECT_EQ(events.count("selected:组合框_规则"), 1);
    view.set_items("组合框_规则", {"一"});
    EXPECT_EQ(view.selected("组合框_规则"), -1) << "new items: no choice";
    EXPECT_EQ(events.count("selected:组合框_规则"), 1);

    // A list box likewise.
    auto* prefer = control<QListWidget>(window, "列表_优先");
    ASSERT_NE(prefer, nullptr);
    view.set_items("列表_优先", {"/照片", "/文档/2024", "/备份"});
    EXPECT_EQ(prefer->count(), 3);
    EXPECT_EQ(view.selected("列表_优先"), -1);
    view.select("列表_优先", 1);
    EXPECT_EQ(view.selected("列表_优先"), 1);
    EXPECT_EQ(events.count("selected:列表_优先"), 0);
    click_in_window(prefer->viewport(), prefer->visualItemRect(prefer->item(2)).center());
    EXPECT_EQ(view.selected("列表_优先"), 2);
    EXPECT_EQ(events.count("selected:列表_优先"), 1);
    view.select("列表_优先", -1);
    EXPECT_EQ(view.selected("列表_优先"), -1);
    view.set_items("列表_优先", {});
    EXPECT_EQ(prefer->count(), 0);
    EXPECT_EQ(events.count("selected:列表_优先"), 1);

    // The filter box: the user's typing is reported, the program's text is not.
    auto* filter = control<QLineEdit>(window, "编辑框_筛选");
    ASSERT_NE(filter, nullptr);
    view.set_text("编辑框_筛选", "照片");
    EXPECT_EQ(view.text("编辑框_筛选"), "照片");
    EXPECT_EQ(events.count("text:编辑框_筛选"), 0);
    filter->setFocus();
    QTest::keyClicks(filter, "/2");
    EXPECT_EQ(view.text("编辑框_筛选"), "照片/2");
    EXPECT_EQ(events.count("text:编辑框_筛选"), 2);

    // The summary of two lines, CR LF as the program writes it.
    view.set_text("标签_摘要", "第一行\r\n第二行");
    EXPECT_EQ(utf8(control<QLabel>(window, "标签_摘要")->text()), "第一行\n第二行");
    EXPECT_EQ(view.text("标签_摘要"), "第一行\r\n第二行");
    view.close();
}

// The login check closes its window from inside the login window's pumped wait (the creation's). The view
// stays callable, doing nothing, until the presenter's call has returned; then the window is freed.
TEST(QtWindowView, AWindowClosedUnderARunningHandlerIsFreedAfterIt) {
    struct WaitingEvents : RecordingEvents {
        app::QtDesktop* desktop = nullptr;
        QPointer<QWidget> window;
        bool alive_after_wait = false;
        void created(app::WindowView& v) override {
            RecordingEvents::created(v);
            window = desktop->window_widget(app::login_window_layout());
            // A click while the creation waits: its handler closes the window.
            QTimer::singleShot(50, [this] { view->close(); });
            desktop->pumped_wait(300);
            alive_after_wait = !window.isNull();
            v.set_visible("按钮_进入", true);
            v.set_text("标签1", "after the close");
        }
    } events;
    app::QtDesktop desktop;
    events.desktop = &desktop;
    desktop.open_window(app::login_window_layout(), events);
    EXPECT_TRUE(events.alive_after_wait) << "freed while the creation still held its view";
    EXPECT_EQ(desktop.window_widget(app::login_window_layout()), nullptr);
    QTest::qWait(50);
    EXPECT_TRUE(events.window.isNull()) << "kept after every handler returned";
}

TEST(QtMessageBoxes, StylesGiveTheirButtonsAndIconsAndTheAnswer) {
    app::QtMessageBoxes boxes;
    struct Case {
        BoxStyle style;
        QMessageBox::StandardButton press;
        app::BoxAnswer answer;
        QMessageBox::Icon icon;
        int buttons;
    };
    const Case cases[] = {
        {BoxStyle::ok_cancel, QMessageBox::Ok, app::BoxAnswer::ok, QMessageBox::NoIcon, 2},
        {BoxStyle::ok_cancel, QMessageBox::Cancel, app::BoxAnswer::cancel, QMessageBox::NoIcon, 2},
        {BoxStyle::error, QMessageBox::Ok, app::BoxAnswer::ok, QMessageBox::Critical, 1},
        {BoxStyle::information, QMessageBox::Ok, app::BoxAnswer::ok, QMessageBox::Information, 1},
    };
    for (const Case& c : cases) {
        QString title, text;
        QMessageBox::Icon icon{};
        int buttons = 0;
        boxes.before_show = [&](QMessageBox& box, const std::string&, const std::string&, BoxStyle) {
            QTimer::singleShot(30, &box, [&box, &c, &title, &text, &icon, &buttons] {
                title = box.windowTitle();
                text = box.text();
                icon = box.icon();
                buttons = static_cast<int>(box.buttons().size());
                box.button(c.press)->click();
            });
        };
        EXPECT_EQ(boxes.show(nullptr,
                             "为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!",
                             "温馨提示:", c.style),
                  c.answer);
        EXPECT_EQ(utf8(title), "温馨提示:");
        EXPECT_EQ(utf8(text), "为保证多线程稳定性,线程数不得低于 10 条.\n推荐食用 10-20 条线程数哦!");
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(buttons, c.buttons);
    }
}

// A box belongs to the window that shows it: its child, over it, not in the middle of the screen.
TEST(QtMessageBoxes, OpenOverTheirWindow) {
    app::QtDesktop desktop;
    RecordingEvents events;
    app::WindowView& view = desktop.open_window(app::main_window_layout(), events);
    QWidget* window = desktop.window_widget(app::main_window_layout());
    ASSERT_NE(window, nullptr);
    // Away from the screen's middle, where a box without a window opens.
    window->move(20, 20);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QWidget* parent = nullptr;
    QRect box_area;
    desktop.qt_message_boxes().before_show = [&](QMessageBox& box, const std::string&, const std::string&,
                                                 BoxStyle) {
        QTimer::singleShot(100, &box, [&] {
            parent = box.parentWidget();
            box_area = box.frameGeometry();
            box.button(QMessageBox::Ok)->click();
        });
    };
    desktop.message_boxes().show(&view, "在这之前,参数真的确定好了吗?", "萌萌哒的提示", BoxStyle::ok_cancel);
    EXPECT_EQ(parent, window);
    EXPECT_TRUE(window->frameGeometry().contains(box_area.center()))
        << "box at " << box_area.x() << "," << box_area.y() << ", window at " << window->x() << ","
        << window->y();
    view.close();
}

// Under a Chinese locale (LANG=zh_CN.UTF-8, the ctest desktop_qt.language), the buttons Qt names read in
// Chinese beside the program's Chinese texts.
TEST(QtMessageBoxesInTheUsersLanguage, ButtonsReadInChinese) {
    ASSERT_EQ(QLocale().name(), QStringLiteral("zh_CN")) << "run with LANG=zh_CN.UTF-8";
    ASSERT_TRUE(app::install_translations()) << "Qt's translations (qt6-translations-l10n)";
    app::QtMessageBoxes boxes;
    std::vector<std::string> buttons;
    boxes.before_show = [&](QMessageBox& box, const std::string&, const std::string&, BoxStyle) {
        QTimer::singleShot(50, &box, [&] {
            for (auto id : {QMessageBox::Ok, QMessageBox::Cancel})
                if (box.button(id) != nullptr)
                    buttons.push_back(utf8(box.button(id)->text().remove(QLatin1Char('&'))));
            box.button(QMessageBox::Ok)->click();
        });
    };
    boxes.show(nullptr, "在这之前,参数真的确定好了吗?", "萌萌哒的提示", BoxStyle::ok_cancel);
    EXPECT_EQ(buttons, (std::vector<std::string>{"确定", "取消"}));
    buttons.clear();
    boxes.show(nullptr, "读取网盘参数失败,请重试!", "抱歉,发生了一个错误", BoxStyle::information);
    EXPECT_EQ(buttons, std::vector<std::string>{"确定"});
}

// Every caption of the four windows against the part of its control that shows it, measured with the font
// in use, under each skin: the font holds every character (no fallback face draws any), and the text fits
// the control's room for it. The ctest desktop_qt.texts_144dpi runs it at a scale of 1.5 (144 DPI).
TEST(QtTexts, EveryCaptionFitsItsControl) {
    app::QtDesktop desktop;
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    const std::map<std::string, std::string> run_captions = {{"标签_目录", "目录数:1000000"},
                                                             {"标签_文件", "文件数:10000000"},
                                                             {"标签_重复", "重复数目: 10000000"}};
    // The review's summary at a large account's figures, two lines.
    const std::string review_summary =
        "共 2500000 组重复, 将删除 10000000 个文件, 释放 1023.99 TB.\r\n"
        "整组保留: 2500000 组 (取消勾选 1250000, 受保护 1250000); 大小不同未成组: 1000000 个摘要.";
    int measured = 0;
    for (const auto& [skin_name, skin] :
         {std::pair{"login", assets::login_skin()}, std::pair{"donation", assets::donation_skin()}}) {
        ASSERT_TRUE(desktop.apply_skin(skin));
        for (const app::WindowLayout* layout :
             {&app::login_window_layout(), &app::main_window_layout(), &app::donation_window_layout(),
              &app::review_window_layout()}) {
            RecordingEvents events;
            app::WindowView& view = desktop.open_window(*layout, events);
            QWidget* window = desktop.window_widget(*layout);
            ASSERT_NE(window, nullptr);
            if (layout == &app::main_window_layout())
                for (const auto& [name, text] : run_captions)
                    view.set_text(name, text);
            if (layout == &app::review_window_layout())
                view.set_text("标签_摘要", review_summary);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            if (!scale.isEmpty()) {
                EXPECT_DOUBLE_EQ(window->devicePixelRatioF(), scale.toDouble());
            }
            for (const app::ControlLayout& c : layout->controls) {
                QWidget* widget = control(window, c.name);
                if (widget == nullptr || c.kind == app::ControlKind::browser ||
                    c.kind == app::ControlKind::picture_box || c.kind == app::ControlKind::picture_button ||
                    c.kind == app::ControlKind::group_box || c.kind == app::ControlKind::edit_log ||
                    c.kind == app::ControlKind::edit_output || c.kind == app::ControlKind::combo_box ||
                    c.kind == app::ControlKind::list_box || c.kind == app::ControlKind::list_view)
                    continue;
                const QString text =
                    q(view.text(c.name)).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                const QFontMetrics metrics = widget->fontMetrics();
                const app::Area d = app::drawn_area(c);
                const QRect drawn(d.left, d.top, d.width, d.height);
                QRect room = drawn;
                QSize need(metrics.horizontalAdvance(text), metrics.height());
                if (auto* label = qobject_cast<QLabel*>(widget)) {
                    room = label->contentsRect() & drawn;
                    if (label->wordWrap())
                        need = metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text)
                                   .size();
                } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                    // The mark and its spacing, as the style lays them out, then the caption.
                    QStyleOptionButton option;
                    option.initFrom(box);
                    option.text = box->text();
                    room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box) & drawn;
                } else if (qobject_cast<QPushButton*>(widget) != nullptr) {
                    room = drawn.adjusted(3, 3, -3, -3); // the border and padding of the skin's buttons
                } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                    QStyleOptionFrame option;
                    option.initFrom(edit);
                    option.lineWidth =
                        edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
                    room = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
                               .adjusted(2, 0, -2, 0); // the edit's own margins beside its text
                }
                const std::string what =
                    (layout->title.empty() ? std::string("login") : std::string(layout->title)) + " / " +
                    std::string(c.name) + " (" + skin_name + " skin) \"" + utf8(text) + "\": needs " +
                    std::to_string(need.width()) + "x" + std::to_string(need.height()) + ", has " +
                    std::to_string(room.width()) + "x" + std::to_string(room.height());
                EXPECT_LE(need.width(), room.width()) << what;
                EXPECT_LE(need.height(), room.height()) << what;
                for (const QChar ch : QString(text).remove(QLatin1Char('\n')))
                    EXPECT_TRUE(metrics.inFont(ch))
                        << what << ": no glyph for U+" << std::hex << static_cast<unsigned>(ch.unicode());
                ++measured;
            }
            view.close();
        }
    }
    EXPECT_GE(measured, 2 * 40) << "every caption of the four windows, under both skins";
}

TEST(QtDesktopServices, PostedJobsRunInOrderInsideAModalBoxAndPumpedWaitKeepsTime) {
    app::QtDesktop desktop;
    std::vector<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            desktop.post([&ran, i] { ran.push_back(i); });
    });
    poster.join();
    std::size_t seen_in_box = 0;
    desktop.qt_message_boxes().before_show = [&](QMessageBox& box, const std::string&, const std::string&,
                                                 BoxStyle) {
        QTimer::singleShot(200, &box, [&box, &ran, &seen_in_box] {
            seen_in_box = ran.size();
            box.button(QMessageBox::Ok)->click();
        });
    };
    desktop.message_boxes().show(nullptr, "x", "y", BoxStyle::information);
    EXPECT_EQ(seen_in_box, 100u);
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ran, expected);

    QElapsedTimer elapsed;
    elapsed.start();
    bool job_ran = false;
    desktop.post([&] { job_ran = true; });
    desktop.pumped_wait(300);
    EXPECT_GE(elapsed.elapsed(), 300);
    EXPECT_LT(elapsed.elapsed(), 3000);
    EXPECT_TRUE(job_ran);
}

// Sets environment variables for a scope, and puts them back after.
class ScopedEnvironment {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        kept_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it)
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// A window run modally over its owner: it belongs to the owner, opens centred over it, and the owner takes
// no input until it closes, whichever way it closes.
TEST(QtDesktopServices, AModalWindowOpensCentredOverItsOwnerAndHoldsItsInput) {
    app::QtDesktop desktop;
    RecordingEvents main_events;
    app::WindowView& main_view = desktop.open_window(app::main_window_layout(), main_events);
    QWidget* main_window = desktop.window_widget(app::main_window_layout());
    ASSERT_NE(main_window, nullptr);
    main_window->move(300, 260);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_window));
    QTest::qWait(100);

    for (const bool by_presenter : {true, false}) {
        RecordingEvents events;
        bool inspected = false;
        QTimer::singleShot(300, [&] {
            QWidget* review = desktop.window_widget(app::review_window_layout());
            ASSERT_NE(review, nullptr);
            inspected = true;
            EXPECT_TRUE(review->isVisible());
            EXPECT_EQ(review->parentWidget(), main_window);
            EXPECT_EQ(review->windowModality(), Qt::WindowModal);
            EXPECT_EQ(QApplication::activeModalWidget(), review);
            const QPoint offset = review->geometry().center() - main_window->geometry().center();
            EXPECT_LE(offset.manhattanLength(), 2)
                << "review centred at " << review->geometry().center().x() << ","
                << review->geometry().center().y() << ", its owner at "
                << main_window->geometry().center().x() << "," << main_window->geometry().center().y();
            // A click on the owner, as the window system delivers it, goes nowhere.
            click_in_window(control(main_window, "按钮_执行"));
            if (by_presenter)
                events.view->close();
            else
                review->close(); // the close control
        });
        desktop.run_modal(app::review_window_layout(), events, &main_view);
        EXPECT_TRUE(inspected);
        EXPECT_EQ(events.count("closing"), by_presenter ? 0 : 1);
        EXPECT_EQ(main_events.count("clicked:按钮_执行"), 0);
        EXPECT_EQ(desktop.window_widget(app::review_window_layout()), nullptr);
    }
    // The owner takes input again, and freeing the modal window left the owner whole.
    QTest::qWait(50);
    click_in_window(control(main_window, "按钮_执行"));
    EXPECT_EQ(main_events.count("clicked:按钮_执行"), 1);
    main_view.close();
}

// The save dialog over its window, in the documents folder with the file name suggested, a name without
// ".json" given one; an existing file only once the user agrees to replace it; cancel gives nothing.
TEST(QtDesktopServices, TheSaveDialogStartsInTheDocumentsFolderAndAsksBeforeReplacing) {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() /
        ("vestrel-qt-home-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "Documents");
    ScopedEnvironment environment;
    environment.set("HOME", home.string());
    environment.set("XDG_CONFIG_HOME", std::nullopt);
    app::QtDesktop desktop;
    RecordingEvents main_events;
    app::WindowView& main_view = desktop.open_window(app::main_window_layout(), main_events);
    QWidget* main_window = desktop.window_widget(app::main_window_layout());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_window));

    const std::string documents = (home / "Documents").string();
    std::ofstream(home / "Documents" / "old.json") << "{}";
    struct Step {
        std::string type;          // into the name box; empty: cancel the dialog
        std::vector<bool> replace; // the answers to "replace?", in turn
        std::optional<std::string> chosen;
    };
    const std::vector<Step> steps = {
        {"计划 2024", {}, documents + "/计划 2024.json"},
        {"old.json", {false}, std::nullopt},
        {"old.json", {true}, documents + "/old.json"},
        {"", {}, std::nullopt},
    };
    for (const Step& step : steps) {
        std::vector<std::string> asked;
        bool inspected = false;
        QTimer::singleShot(300, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "no save dialog";
            inspected = true;
            EXPECT_EQ(dialog->parentWidget(), main_window);
            EXPECT_EQ(utf8(dialog->windowTitle()), "保存计划");
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(utf8(dialog->directory().absolutePath()), documents);
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(utf8(name->text()), "vestrel-plan.json");
            if (step.type.empty()) {
                dialog->reject();
                return;
            }
            name->setText(q(step.type));
            std::size_t answer = 0;
            std::function<void()> answer_boxes = [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr)
                    return;
                asked.push_back(utf8(box->text()));
                const bool yes = answer < step.replace.size() && step.replace[answer++];
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            };
            if (!step.replace.empty())
                QTimer::singleShot(300, answer_boxes);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection); // the Save button
            if (dialog->isVisible()) // the user said no: the dialog stays, and is left
                QTimer::singleShot(100, dialog, [dialog] { dialog->reject(); });
        });
        EXPECT_EQ(desktop.choose_save_path(&main_view, "保存计划", "vestrel-plan.json"), step.chosen)
            << step.type;
        EXPECT_TRUE(inspected);
        EXPECT_EQ(asked.size(), step.replace.size()) << step.type;
    }
    main_view.close();
    std::filesystem::remove_all(home);
}

TEST(QtDesktopServices, RunsGoToTheUsersDataFolder) {
    app::QtDesktop desktop;
    ScopedEnvironment environment;
    environment.set("HOME", "/home/用户");
    environment.set("XDG_DATA_HOME", "/tmp/数据");
    EXPECT_EQ(desktop.runs_folder(), "/tmp/数据/vestrel/runs");
    environment.set("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(desktop.runs_folder(), "/home/用户/.local/share/vestrel/runs");
    environment.set("XDG_DATA_HOME", "relative/data"); // not a folder the base directory rules accept
    EXPECT_EQ(desktop.runs_folder(), "/home/用户/.local/share/vestrel/runs");
    environment.set("XDG_DATA_HOME", "");
    EXPECT_EQ(desktop.runs_folder(), "/home/用户/.local/share/vestrel/runs");
}

// What a user keeps apart: the program's settings and its run records, in folders of the test's own.
struct UserFolders {
    std::filesystem::path root, config, data;
    ScopedEnvironment environment;
    explicit UserFolders(const std::string& name = "user") {
        root = std::filesystem::temp_directory_path() /
               ("vestrel-qt-" + name + "-" + std::to_string(QCoreApplication::applicationPid()));
        std::filesystem::remove_all(root);
        config = root / "config";
        data = root / "data";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(data);
        environment.set("XDG_CONFIG_HOME", config.string());
        environment.set("XDG_DATA_HOME", data.string());
    }
    ~UserFolders() { std::filesystem::remove_all(root); }

    // The run folders the program left.
    std::vector<std::filesystem::path> runs() const {
        std::vector<std::filesystem::path> found;
        const auto folder = data / "vestrel" / "runs";
        if (std::filesystem::is_directory(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                found.push_back(entry.path());
        return found;
    }
    std::string settings_text() const {
        std::ifstream in(config / "vestrel" / "vestrel.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

class DesktopQtFlow : public ::testing::Test {
protected:
    // As the program's main() starts.
    void start(const std::string& origin) {
        app::install_translations();
        program_ = std::make_unique<app::Program>(desktop_, origin);
        program_->create_globals();
        desktop_.set_shutdown_routine([this] {
            program_->release_globals();
            std::fputs("shutdown routine ran\n", stderr);
        });
        program_->load_skin_library();
        program_->open_login_window();
    }

    QWidget* login() { return desktop_.window_widget(app::login_window_layout()); }
    QWidget* main_window() { return desktop_.window_widget(app::main_window_layout()); }
    QWidget* donation() { return desktop_.window_widget(app::donation_window_layout()); }

    std::string log_text() {
        auto* box = control<QPlainTextEdit>(main_window(), "编辑框_日志");
        return box ? utf8(box->toPlainText()) : std::string();
    }

    // Settings and run records of the test's own, never the machine user's.
    UserFolders user_;
    app::QtDesktop desktop_;
    BoxAnswers answers_{desktop_};
    std::unique_ptr<app::Program> program_;
};

TEST_F(DesktopQtFlow, LogsInThroughThePageRunsToTheEndAndShowsTheDonationPictures) {
    QElapsedTimer clock;
    clock.start();
    auto milestone = [&](const char* what) {
        std::fprintf(stderr, "[%6.2f s] %s\n", static_cast<double>(clock.elapsed()) / 1000, what);
    };
    SimProcess sim;
    ASSERT_FALSE(sim.url().empty()) << "nimbara-sim did not start";
    milestone("nimbara-sim listening");
    start(sim.url());

    // The login window: its page is the service's sign-in form; the button shows after 500 ms.
    QWidget* window = login();
    ASSERT_NE(window, nullptr);
    auto* browser = control<QWebEngineView>(window, "超文本浏览框_登陆");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->geometry(), QRect(-526, -4, 1484, 563));
    EXPECT_TRUE(browser->page()->profile()->isOffTheRecord());
    EXPECT_EQ(utf8(browser->url().toString()), sim.url() + "/disk/home");
    auto* enter = control<QAbstractButton>(window, "按钮_进入");
    ASSERT_NE(enter, nullptr);
    ASSERT_TRUE(wait_for([&] { return enter->isVisible(); }, 5000));
    EXPECT_EQ(utf8(enter->text()), "开始瘦身");
    ASSERT_TRUE(wait_for([&] { return page_title(browser) == "Nimbara - sign in"; }, 30000))
        << page_title(browser);
    milestone("the sign-in form is in the login window");
    save_screenshot(window, "qt-login.png");

    // A click before logging in: the store holds no login; the box opens over the login window.
    answers_.shots.push_back("qt-box-login.png");
    enter->click();
    ASSERT_EQ(answers_.shown.size(), 1u);
    EXPECT_EQ(answers_.shown[0].text, "读取网盘参数失败,请重试!");
    EXPECT_EQ(answers_.shown[0].title, "抱歉,发生了一个错误");
    EXPECT_EQ(answers_.shown[0].style, BoxStyle::information);
    EXPECT_EQ(answers_.parents[0], window);
    EXPECT_EQ(login(), window);

    // The user signs in inside the page.
    run_script(browser, QStringLiteral("document.querySelector('input[name=username]').value = 'demo';"
                                       "document.querySelector('input[name=password]').value = 'demo';"
                                       "document.querySelector('form').submit(); 'sent'"));
    ASSERT_TRUE(wait_for([&] { return page_title(browser) == "Nimbara - my disk"; }, 30000))
        << page_title(browser);
    milestone("signed in: the disk page");
    // The session cookie is HttpOnly: the page's script cannot see it, the store can.
    EXPECT_EQ(run_script(browser, QStringLiteral("document.cookie")), "PANWEB=1");

    enter->click();
    ASSERT_EQ(answers_.shown.size(), 1u) << answers_.shown.back().text;
    ASSERT_TRUE(wait_for([&] { return login() == nullptr && main_window() != nullptr; }, 5000));
    const std::string cookies = program_->scan_state().login_cookies;
    EXPECT_NE(cookies.find("PANWEB=1"), std::string::npos);
    EXPECT_NE(cookies.find("NBSID="), std::string::npos);
    EXPECT_EQ(read_host_cookies("127.0.0.1", desktop_.cookie_store()), "");

    // The main window; the run with its confirmation answered.
    QWidget* window_main = main_window();
    EXPECT_EQ(utf8(window_main->windowTitle()), "Vestrel Ver.Test1.2");
    ASSERT_TRUE(wait_for(
        [&] { return utf8(control<QLabel>(window_main, "标签_目录")->text()) == "目录数:0"; }, 2000));
    // Deletes 100 ms apart: the simulator refuses one that arrives within 10 ms of another (errno 111), and
    // the program does not try a refused delete again, so the spacing must survive a busy machine.
    control<QLineEdit>(window_main, "编辑框_延迟")->setText("100");
    milestone("the main window is open");
    // Too few threads: the confirmation, then the hint, both over the main window; nothing starts.
    control<QLineEdit>(window_main, "编辑框_线程数")->setText("9");
    answers_.shots = {"qt-box-confirm.png", "qt-box-threads.png"};
    control<QAbstractButton>(window_main, "按钮_执行")->click();
    ASSERT_EQ(answers_.shown.size(), 3u);
    EXPECT_EQ(answers_.shown[2].text,
              "为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!");
    EXPECT_EQ(answers_.parents[1], window_main);
    EXPECT_EQ(answers_.parents[2], window_main);
    EXPECT_TRUE(control(window_main, "按钮_执行")->isEnabled());
    control<QLineEdit>(window_main, "编辑框_线程数")->setText("20");
    control<QAbstractButton>(window_main, "按钮_执行")->click();
    ASSERT_EQ(answers_.shown.size(), 4u);
    EXPECT_EQ(answers_.shown[3].text, "在这之前,参数真的确定好了吗?");
    EXPECT_EQ(answers_.shown[3].title, "萌萌哒的提示");
    EXPECT_EQ(answers_.shown[3].style, BoxStyle::ok_cancel);
    for (const char* name : {"按钮_执行", "编辑框_延迟", "编辑框_线程数", "跳过错误", "输出重复"})
        EXPECT_FALSE(control(window_main, name)->isEnabled()) << name;

    // The loading mark moves and animates while the run goes on.
    auto* loading = control(window_main, "图片框_加载");
    ASSERT_TRUE(wait_for([&] { return loading->isVisible(); }, 10000));
    EXPECT_EQ(loading->property("frames").toInt(), app::loading_frame_count);
    ASSERT_TRUE(wait_for([&] { return log_text().find(">>程序运行完毕") != std::string::npos; }, 120000))
        << log_text();
    milestone("the run has ended");
    // The last mark and the hidden loading mark follow the last log line.
    EXPECT_TRUE(wait_for(
        [&] { return !loading->isVisible() && control(window_main, "图片框_完成")->isVisible(); }, 3000));
    EXPECT_EQ(answers_.shown.size(), 4u);
    save_screenshot(window_main, "qt-main.png");

    // One copy of every digest is left, and only duplicates went.
    std::map<std::string, std::string> digest_of;
    std::map<std::string, int> copies_before;
    for (const auto& file : sim.account()["files"]) {
        digest_of[file["path"].get<std::string>()] = file["md5"].get<std::string>();
        ++copies_before[file["md5"].get<std::string>()];
    }
    ASSERT_FALSE(digest_of.empty());
    std::map<std::string, int> copies_after;
    const nlohmann::json state = sim.state();
    ASSERT_TRUE(state.contains("files")) << state.dump();
    for (const auto& path : state["files"])
        ++copies_after[digest_of.at(path.get<std::string>())];
    EXPECT_EQ(copies_after.size(), copies_before.size());
    for (const auto& [digest, count] : copies_after)
        EXPECT_EQ(count, 1) << digest << "\n" << log_text();
    EXPECT_LT(copies_before.size(), digest_of.size()) << "the account had no duplicates to remove";

    // The donation window, modal: the QQ picture first, then each button's.
    std::vector<int> pictures;
    bool inspected = false;
    QTimer::singleShot(200, [&] {
        QWidget* d = donation();
        if (d != nullptr) {
            auto* picture = control(d, "图片框1");
            pictures.push_back(picture->property("picture").toInt());
            EXPECT_GT(colours_in(picture), 16) << "the picture box draws no picture";
            for (const char* button : {"按钮1", "按钮2", "按钮3"}) {
                control<QAbstractButton>(d, button)->click();
                pictures.push_back(picture->property("picture").toInt());
            }
            EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0xFF, 0xF4, 0xE6));
            EXPECT_TRUE(d->isModal());
            save_screenshot(d, "qt-donation.png");
            inspected = true;
            d->close();
        }
    });
    control<QAbstractButton>(window_main, "图形按钮1")->click(); // returns when the donation window closes
    ASSERT_TRUE(inspected);
    milestone("the donation window has closed");
    const int qq = static_cast<int>(app::Picture::qq), wechat = static_cast<int>(app::Picture::wechat),
              alipay = static_cast<int>(app::Picture::alipay);
    EXPECT_EQ(pictures, (std::vector<int>{qq, wechat, alipay, qq}));
    EXPECT_EQ(main_window(), window_main);
}

// ---- The review before the deletes, end to end: the user's choices in the review window are what the
// account keeps; and a run without the review is the run it always was. Each with its own config and data
// folders (the fixture's), as a user of its own.

// The rows the review window's list shows, as the user reads them.
struct ShownRow {
    bool heading = false;
    std::vector<std::string> cells;
    std::string tooltip;
};

std::vector<ShownRow> shown_rows(QTableView* list) {
    std::vector<ShownRow> rows;
    QAbstractItemModel* model = list->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        ShownRow row;
        for (int c = 0; c < model->columnCount(); ++c)
            row.cells.push_back(utf8(model->data(model->index(r, c)).toString()));
        row.tooltip = utf8(model->data(model->index(r, 0), Qt::ToolTipRole).toString());
        row.heading = model->data(model->index(r, 0), Qt::FontRole).value<QFont>().bold();
        rows.push_back(std::move(row));
    }
    return rows;
}

// The group (its heading row) of each row.
std::vector<int> group_of_rows(const std::vector<ShownRow>& rows) {
    std::vector<int> groups;
    int heading = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].heading)
            heading = static_cast<int>(i);
        groups.push_back(heading);
    }
    return groups;
}

std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

QPoint row_point(QTableView* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    return list->visualRect(index).center();
}

// Every file of the account as the simulator holds it now.
std::set<std::string> files_now(const SimProcess& sim) {
    std::set<std::string> files;
    const nlohmann::json state = sim.state();
    for (const auto& path : state.value("files", nlohmann::json::array()))
        files.insert(path.get<std::string>());
    return files;
}

// The run is over and its record written: the line naming the record's folder (or why there is none) comes
// after the run's last line, once the report is on disk.
bool run_recorded(const std::string& log) {
    const std::size_t end = log.find(">>程序运行完毕");
    return end != std::string::npos && log.find(">>运行记录", end) != std::string::npos;
}

// A run's record: its report and its journal, each readable.
void expect_run_record(const UserFolders& user, const std::string& log) {
    const std::vector<std::filesystem::path> runs = user.runs();
    ASSERT_EQ(runs.size(), 1u) << "one run, one folder under " << (user.data / "vestrel" / "runs");
    const std::filesystem::path run = runs.front();
    std::ifstream report_file(run / "report.json");
    const nlohmann::json report = nlohmann::json::parse(report_file, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << "report.json";
    std::ifstream journal(run / "journal.jsonl");
    std::string line;
    int lines = 0;
    while (std::getline(journal, line)) {
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
        ++lines;
    }
    EXPECT_GT(lines, 0) << "journal.jsonl";
    // The log's last line names the folder.
    std::string last = log.substr(0, log.find_last_not_of("\r\n") + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    EXPECT_NE(last.find(run.filename().string()), std::string::npos) << last;
}

TEST_F(DesktopQtFlow, ReviewTheUsersChoicesAreWhatTheAccountKeeps) {
    const UserFolders& user = user_;
    // A copy of the largest group's file down a long path: the list shows it shortened, its tooltip whole.
    const std::string long_folder =
        "/归档-2019年的旧照片与视频备份/来自旧手机的相册(已经整理过一次但还有不少重复)";
    std::string long_path;
    SimProcess sim({}, [&](nlohmann::json& account) {
        std::map<std::string, int> copies;
        for (const auto& file : account["files"])
            ++copies[file["md5"].get<std::string>()];
        const nlohmann::json* largest = nullptr;
        for (const auto& file : account["files"])
            if (copies[file["md5"].get<std::string>()] > 1 &&
                (largest == nullptr ||
                 file["size"].get<std::int64_t>() > (*largest)["size"].get<std::int64_t>()))
                largest = &file;
        ASSERT_NE(largest, nullptr);
        nlohmann::json copy = *largest;
        long_path = long_folder + "/IMG_20190723_184512_HDR_全景_最终版本(2).jpg";
        copy["path"] = long_path;
        copy["fs_id"] = 399999999999;
        account["files"].push_back(copy);
        account["dirs"].push_back({{"path", folder_of(long_folder)}, {"mtime", 1563880000}});
        account["dirs"].push_back({{"path", long_folder}, {"mtime", 1563880000}});
    });
    ASSERT_FALSE(sim.url().empty()) << "nimbara-sim did not start";
    std::set<std::string> account_files;
    for (const auto& file : sim.account()["files"])
        account_files.insert(file["path"].get<std::string>());
    ASSERT_EQ(files_now(sim), account_files);

    start(sim.url());
    program_->scan_state().login_cookies = sim.login_cookies();
    program_->open_main_window();
    QWidget* window_main = main_window();
    ASSERT_NE(window_main, nullptr);
    auto* preview = control<QCheckBox>(window_main, "删除前预览");
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isChecked()) << "not ticked at first";
    preview->click();
    control<QLineEdit>(window_main, "编辑框_延迟")->setText("100");

    // The review window opens inside the run's wait; the user's part runs from a timer there.
    std::set<std::string> shown_deleted, shown_kept;
    std::string protected_folder, chosen_copy, unchosen_copy, protected_copy;
    std::vector<std::string> whole_group;
    bool reviewed = false;
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* review = desktop_.window_widget(app::review_window_layout());
        if (reviewed || review == nullptr || !review->isVisible())
            return;
        reviewed = true;
        poll.stop();
        EXPECT_EQ(review->parentWidget(), window_main);
        EXPECT_EQ(review->windowModality(), Qt::WindowModal);
        auto* list = control<QTableView>(review, "列表_分组");
        ASSERT_NE(list, nullptr);
        std::vector<ShownRow> rows = shown_rows(list);
        ASSERT_FALSE(rows.empty());
        std::vector<int> groups = group_of_rows(rows);
        auto fate = [&](int row) { return rows[static_cast<std::size_t>(row)].cells.at(3); };
        auto path = [&](int row) { return rows[static_cast<std::size_t>(row)].tooltip; };
        auto refresh = [&] {
            QTest::qWait(50);
            rows = shown_rows(list);
            groups = group_of_rows(rows);
        };
        // Every copy row names a file of the account.
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (!rows[r].heading) {
                EXPECT_EQ(account_files.count(rows[r].tooltip), 1u) << rows[r].tooltip;
            }
        // The long path is there, shortened in its cell or by the column.
        EXPECT_TRUE(
            std::any_of(rows.begin(), rows.end(), [&](const ShownRow& r) { return r.tooltip == long_path; }));

        // The group with the long path: its copy down the long path is the one whose folder gets protected.
        int long_row = -1;
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            if (path(r) == long_path)
                long_row = r;
        ASSERT_GE(long_row, 0);
        ASSERT_EQ(fate(long_row), "删除") << "the walk keeps another copy of it";
        const int long_group = groups[static_cast<std::size_t>(long_row)];

        // 1. One group's kept copy changed by a double click on a copy that was to go.
        int chosen = -1;
        for (int r = 0; r < static_cast<int>(rows.size()) && chosen < 0; ++r)
            if (!rows[static_cast<std::size_t>(r)].heading &&
                groups[static_cast<std::size_t>(r)] != long_group && fate(r) == "删除")
                chosen = r;
        ASSERT_GE(chosen, 0);
        const int first_group = groups[static_cast<std::size_t>(chosen)];
        for (int r = first_group + 1;
             r < static_cast<int>(rows.size()) && groups[static_cast<std::size_t>(r)] == first_group; ++r)
            if (fate(r) != "删除")
                unchosen_copy = path(r);
        ASSERT_FALSE(unchosen_copy.empty()) << "a group keeps one copy";
        chosen_copy = path(chosen);
        double_click_in_window(list->viewport(), row_point(list, chosen));
        refresh();
        EXPECT_EQ(fate(chosen), "保留(指定)");
        for (int r = first_group + 1;
             r < static_cast<int>(rows.size()) && groups[static_cast<std::size_t>(r)] == first_group; ++r)
            if (path(r) == unchosen_copy) {
                EXPECT_EQ(fate(r), "删除");
            }

        // 2. A group left whole: a row of a group that still loses copies selected, then 此组不删.
        int whole = -1;
        for (int r = 0; r < static_cast<int>(rows.size()) && whole < 0; ++r) {
            const int g = groups[static_cast<std::size_t>(r)];
            if (!rows[static_cast<std::size_t>(r)].heading && g != first_group && g != long_group &&
                fate(r) == "删除")
                whole = r;
        }
        ASSERT_GE(whole, 0);
        const int whole_heading = groups[static_cast<std::size_t>(whole)];
        click_in_window(list->viewport(), row_point(list, whole));
        control<QAbstractButton>(review, "按钮_整组")->click();
        refresh();
        EXPECT_EQ(fate(whole_heading), "整组保留");
        for (int r = whole_heading + 1;
             r < static_cast<int>(rows.size()) && groups[static_cast<std::size_t>(r)] == whole_heading; ++r) {
            EXPECT_NE(fate(r), "删除");
            whole_group.push_back(path(r));
        }

        // 3. A folder protected: the copy down the long path selected, its folder (the first the drop-down
        // offers) protected.
        const int in_folder = long_row;
        protected_copy = path(in_folder);
        click_in_window(list->viewport(), row_point(list, in_folder));
        auto* folders = control<QComboBox>(review, "组合框_目录");
        ASSERT_NE(folders, nullptr);
        ASSERT_GT(folders->count(), 0) << "the selected copy's folders";
        EXPECT_EQ(folders->currentIndex(), 0);
        protected_folder = folder_of(protected_copy);
        EXPECT_EQ(utf8(folders->currentText()), protected_folder);
        control<QAbstractButton>(review, "按钮_保护")->click();
        auto* protected_list = control<QListWidget>(review, "列表_保护");
        ASSERT_EQ(protected_list->count(), 1);
        EXPECT_EQ(utf8(protected_list->item(0)->text()), protected_folder);
        refresh();
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            if (path(r) == protected_copy) {
                EXPECT_TRUE(fate(r).starts_with("保留")) << fate(r);
            }

        // What the window shows will go, and what will stay.
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            if (!rows[static_cast<std::size_t>(r)].heading)
                (fate(r) == "删除" ? shown_deleted : shown_kept).insert(path(r));
        EXPECT_NE(utf8(control<QLabel>(review, "标签_摘要")->text())
                      .find("将删除 " + std::to_string(shown_deleted.size()) + " 个文件"),
                  std::string::npos)
            << utf8(control<QLabel>(review, "标签_摘要")->text());

        // The picture of the window (docs/screenshots), from the top of the list.
        list->scrollToTop();
        list->selectRow(1);
        list->setFocus();
        save_screenshot(review, "qt-review.png");
        control<QAbstractButton>(review, "按钮_开始")->click();
    });
    poll.start();
    control<QAbstractButton>(window_main, "按钮_执行")->click();
    ASSERT_TRUE(wait_for([&] { return run_recorded(log_text()); }, 120000)) << log_text();
    ASSERT_TRUE(reviewed) << "no review window\n" << log_text();
    ASSERT_FALSE(shown_deleted.empty());

    // The account holds exactly what the window showed would stay.
    std::set<std::string> expected;
    std::set_difference(account_files.begin(), account_files.end(), shown_deleted.begin(),
                        shown_deleted.end(), std::inserter(expected, expected.end()));
    EXPECT_EQ(files_now(sim), expected) << log_text();
    const std::set<std::string> now = files_now(sim);
    EXPECT_EQ(now.count(chosen_copy), 1u);
    EXPECT_EQ(now.count(unchosen_copy), 0u);
    EXPECT_EQ(now.count(protected_copy), 1u);
    for (const std::string& copy : whole_group)
        EXPECT_EQ(now.count(copy), 1u) << copy;

    // Remembered: the box ticked and the protected folder.
    const std::string settings = user.settings_text();
    EXPECT_NE(settings.find("preview=1"), std::string::npos) << settings;
    EXPECT_NE(settings.find(protected_folder), std::string::npos) << settings;
    expect_run_record(user, log_text());
}

// The box not ticked: no review window, and one copy of every digest left, as a run always did.
TEST_F(DesktopQtFlow, ReviewNotAskedForTheRunIsAsBefore) {
    const UserFolders& user = user_;
    SimProcess sim;
    ASSERT_FALSE(sim.url().empty()) << "nimbara-sim did not start";
    start(sim.url());
    program_->scan_state().login_cookies = sim.login_cookies();
    program_->open_main_window();
    QWidget* window_main = main_window();
    ASSERT_NE(window_main, nullptr);
    EXPECT_FALSE(control<QCheckBox>(window_main, "删除前预览")->isChecked());
    control<QLineEdit>(window_main, "编辑框_延迟")->setText("100");
    bool review_seen = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (desktop_.window_widget(app::review_window_layout()) != nullptr) {
            review_seen = true;
            desktop_.window_widget(app::review_window_layout())->close();
        }
    });
    poll.start();
    control<QAbstractButton>(window_main, "按钮_执行")->click();
    ASSERT_TRUE(wait_for([&] { return run_recorded(log_text()); }, 120000)) << log_text();
    EXPECT_FALSE(review_seen);

    std::map<std::string, std::string> digest_of;
    std::set<std::string> digests;
    for (const auto& file : sim.account()["files"]) {
        digest_of[file["path"].get<std::string>()] = file["md5"].get<std::string>();
        digests.insert(file["md5"].get<std::string>());
    }
    std::map<std::string, int> copies_after;
    for (const std::string& path : files_now(sim))
        ++copies_after[digest_of.at(path)];
    EXPECT_EQ(copies_after.size(), digests.size());
    for (const auto& [digest, count] : copies_after)
        EXPECT_EQ(count, 1) << digest;
    EXPECT_LT(digests.size(), digest_of.size()) << "the account had no duplicates to remove";
    EXPECT_NE(user.settings_text().find("preview=0"), std::string::npos) << user.settings_text();
    expect_run_record(user, log_text());
}

// ---- The program's end: the shutdown routine once, exit code 0 (each in a process of its own).

// Esc while the page has the keyboard (the sign-in form's field), as a user meets it.
TEST_F(DesktopQtFlow, EscapeOnTheLoginWindowEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SimProcess sim;
            start(sim.url());
            QWidget* window = login();
            auto* browser = control<QWebEngineView>(window, "超文本浏览框_登陆");
            wait_for([&] { return page_title(browser) == "Nimbara - sign in"; }, 30000);
            window->activateWindow();
            (void)QTest::qWaitForWindowActive(window, 3000);
            browser->setFocus();
            run_script(browser,
                       QStringLiteral("document.querySelector('input[name=username]').focus(); 'ok'"));
            QWidget* page = browser->focusProxy() ? browser->focusProxy() : browser;
            QTest::keyClick(page, Qt::Key_Escape);
            QTest::qWait(2000);
            std::fputs("still running\n", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "shutdown routine ran");
}

TEST_F(DesktopQtFlow, ClosingTheMainWindowDuringARunStopsItAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SimProcess sim({"--latency-ms", "40"});
            start(sim.url());
            program_->scan_state().login_cookies = sim.login_cookies();
            program_->open_main_window();
            QWidget* window = main_window();
            control<QAbstractButton>(window, "按钮_执行")->click();
            wait_for([&] { return log_text().find(">>") != std::string::npos; }, 20000);
            QTest::qWait(300);
            window->close(); // the close control
            QTest::qWait(5000);
            std::fputs("still running\n", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "shutdown routine ran");
}

} // namespace
} // namespace vestrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Root has no browser sandbox; a virtual display has no GPU.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    // As the program ends: the browser engine's threads do not survive static destructors.
    std::quick_exit(result);
}
