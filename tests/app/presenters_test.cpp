// The desktop program's presenters, headless: a recording view, scripted message boxes, a fake desktop whose
// posted jobs the test runs as the window thread, and a fake service behind the run.

#include "app/donation_presenter.h"
#include "app/login_presenter.h"
#include "app/main_presenter.h"
#include "app/program.h"
#include "assets/constant_data.h"
#include "loader/pe_writer.h"
#include "loader/test_seams.h"
#include "mock/fake_desktop.h"
#include "mock/fake_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace vestrel {
namespace {

using app::BoxAnswer;
using app::BoxStyle;
using app::Picture;
using testing::FakeDesktop;
using testing::ProgramEnded;
using testing::RecordingWindow;

// The main window is looked up in the fake desktop by this title.
constexpr std::string_view main_title = "Vestrel Ver.Test1.2";
constexpr std::string_view donation_title = "感谢打赏我哦,么么哒!";
// Two digests: files that share one are copies, and a run deletes them down to one.
const std::string md5_a = "0123456789abcdef0123456789abcdef";
const std::string md5_b = "fedcba9876543210fedcba9876543210";

// Runs f and reports whether it ended the program. The end must carry code 0, and any other
// exception passes through.
template <class F>
bool ends_program(F&& f) {
    try {
        f();
    } catch (const ProgramEnded& ended) {
        EXPECT_EQ(ended.code, 0);
        return true;
    }
    return false;
}

// program is held by pointer, so a test can drop one program and start another against the same
// desktop and service.
class Presenters : public ::testing::Test {
protected:
    FakeDesktop desktop;
    testing::FakeService service;
    std::unique_ptr<app::Program> program;

    Presenters() {
        // "/" holds one file and two folders; "/a/x" and "/b/x" are one file twice.
        service.add_file("/", "root.txt", md5_b);
        service.add_dir("/", "a");
        service.add_dir("/", "b");
        service.add_file("/a", "x", md5_a);
        service.add_file("/b", "x", md5_a);
    }

    // Pauses and polls of 0 or 1 ms keep runs short, and every request goes to the fake service.
    app::ProgramSeams seams() {
        app::ProgramSeams s;
        s.http = &service;
        s.skin_library_image = std::span<const std::uint8_t>(); // no engine: nothing is mapped
        s.run_options.pause_ms = 1;
        s.run_options.token_poll_ms = 0;
        s.run_options.finder_settle_ms = 0;
        return s;
    }

    // The globals are created before the shutdown hook is set, and the hook releases them, so a
    // program that ends through the desktop is seen as released by the test.
    void start(app::ProgramSeams s) {
        program = std::make_unique<app::Program>(desktop, service.origin, std::move(s));
        program->create_globals();
        desktop.shutdown = [this] { program->release_globals(); };
        program->load_skin_library();
    }
    void start() { start(seams()); }

    // The login window has no title, so it is found by the empty one.
    RecordingWindow& open_login() {
        program->open_login_window();
        return *desktop.window("");
    }
    // The scan state gets login cookies first, as the login window leaves them, so the main window
    // opens as it would after a login.
    RecordingWindow& open_main() {
        program->scan_state().login_cookies = "PANWEB=1";
        program->open_main_window();
        return *desktop.window(main_title);
    }
    app::MainPresenter& main() { return *program->main_presenter(); }

    // Plays the window thread, with the data timer ticking on every pass, until the run has returned and its
    // last calls are applied. True when the program ended on the way.
    bool play_run() {
        // A failing ASSERT leaves only the inner lambda: the failure is still recorded and the
        // result is false. run_posted then applies what the run posted after it returned.
        return ends_program([&] {
            ASSERT_TRUE(desktop.pump_until([&] {
                main().data_timer_tick();
                return !main().run_active();
            }));
            desktop.run_posted();
        });
    }

    // Ticks the two check boxes, sets the thread box, confirms and presses the run button.
    void press_run(RecordingWindow& window, const std::string& threads, bool skip_errors = false,
                   bool output_duplicates = true) {
        // The values go straight into the recording window, and the presenter reads them when the
        // button is pressed. The delay is always set to 0.
        window["跳过错误"].checked = skip_errors;
        window["输出重复"].checked = output_duplicates;
        window["编辑框_线程数"].text = threads;
        window["编辑框_延迟"].text = "0";
        main().run_button_clicked();
    }
};

// ---- layouts -------------------------------------------------------------------------------------------

TEST(WindowLayouts, NamesAreUniqueAndEveryParentIsAGroupBoxOfTheWindow) {
    // Each of the three layouts is checked. Inserting a repeated name into the set fails, and
    // every non-empty parent must name a group box of the same layout.
    for (const app::WindowLayout* layout :
         {&app::login_window_layout(), &app::main_window_layout(), &app::donation_window_layout()}) {
        std::set<std::string_view> names;
        for (const auto& c : layout->controls)
            EXPECT_TRUE(names.insert(c.name).second) << c.name;
        for (const auto& c : layout->controls) {
            if (c.parent.empty())
                continue;
            auto group = std::find_if(layout->controls.begin(), layout->controls.end(),
                                      [&](const app::ControlLayout& g) { return g.name == c.parent; });
            ASSERT_NE(group, layout->controls.end()) << c.name;
            EXPECT_EQ(group->kind, app::ControlKind::group_box) << c.name;
        }
    }
    // The six stage rows, their marks and the loading mark sit in the group box.
    int in_group = 0;
    // Each bool adds 1 for a control whose parent is 分组框1.
    for (const auto& c : app::main_window_layout().controls)
        in_group += c.parent == "分组框1";
    EXPECT_EQ(in_group, 13);
}

// Where the layouts' places overlap, the controls draw clear of each other: no control draws over a control
// beside it, nothing in a group box draws over the box's frame, and the loading mark, wherever the run moves
// it, meets nothing but the mark of the row it stands on (hidden while it is there).
TEST(WindowLayouts, NoControlDrawsOverAnother) {
    // right and bottom lie just past the last drawn pixel.
    struct Box {
        int left, top, right, bottom;
    };
    // Turns a control's drawn area into layout coordinates. The top is a parameter so the loading
    // mark can be tried at each row it moves to.
    auto drawn = [](const app::ControlLayout& c, int top) {
        const app::Area a = app::drawn_area(c);
        return Box{c.left + a.left, top + a.top, c.left + a.left + a.width, top + a.top + a.height};
    };
    // The comparisons are strict, so boxes that only touch do not meet, for example one ending at
    // right 10 and one starting at left 10.
    auto meet = [](const Box& a, const Box& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    constexpr std::string_view loading = "图片框_加载";
    for (const app::WindowLayout* layout :
         {&app::login_window_layout(), &app::main_window_layout(), &app::donation_window_layout()}) {
        // The frame a Windows window of the layout's outer size has: 3 pixels at the sides and the bottom,
        // 26 at the top.
        const Box client{0, 0, layout->width - 6, layout->height - 29};
        for (const auto& c : layout->controls) {
            // A timer is no window; the login page lies under everything by design (the window shows a
            // part of it).
            if (c.kind == app::ControlKind::timer || c.kind == app::ControlKind::browser)
                continue;
            const app::Area area = app::drawn_area(c);
            EXPECT_TRUE(area.left >= 0 && area.top >= 0 && area.left + area.width <= c.width &&
                        area.top + area.height <= c.height)
                << c.name << ": the drawn part lies inside the control";
            const Box box = drawn(c, c.top);
            // Top-level controls must fit the client area. A child's coordinates are relative to
            // its group box and must stay 2 pixels inside the box's frame.
            if (c.parent.empty()) {
                EXPECT_TRUE(box.left >= client.left && box.top >= client.top && box.right <= client.right &&
                            box.bottom <= client.bottom)
                    << c.name;
            } else {
                auto group = std::find_if(layout->controls.begin(), layout->controls.end(),
                                          [&](const app::ControlLayout& g) { return g.name == c.parent; });
                ASSERT_NE(group, layout->controls.end());
                EXPECT_TRUE(box.left >= 2 && box.top >= 2 && box.right <= group->width - 2 &&
                            box.bottom <= group->height - 2)
                    << c.name << ": inside the frame of " << c.parent;
            }
            for (const auto& other : layout->controls) {
                // Comparing addresses visits each pair once. Only siblings under the same parent
                // are compared, and the loading mark is left to the check below because its place
                // changes.
                if (&other <= &c || other.parent != c.parent || other.kind == app::ControlKind::timer ||
                    other.kind == app::ControlKind::browser || c.name == loading || other.name == loading)
                    continue;
                EXPECT_FALSE(meet(box, drawn(other, other.top))) << c.name << " and " << other.name;
            }
        }
    }
    const auto& controls = app::main_window_layout().controls;
    const auto mark = std::find_if(controls.begin(), controls.end(),
                                   [&](const app::ControlLayout& c) { return c.name == loading; });
    ASSERT_NE(mark, controls.end());
    // These are the tops the run moves the loading mark to, each paired with the mark of its row;
    // 170 and 171 are both checked for the last row.
    const std::map<int, std::string_view> row_marks = {{42, "图片框_主目录"}, {74, "图片框_子目录"},
                                                       {107, "图片框_查重"},  {139, "图片框_去重"},
                                                       {170, "图片框_完成"},  {171, "图片框_完成"}};
    for (const auto& [top, own_mark] : row_marks)
        for (const auto& other : controls)
            if (other.parent == mark->parent && &other != &*mark && other.name != own_mark) {
                EXPECT_FALSE(meet(drawn(*mark, top), drawn(other, other.top)))
                    << "the loading mark at " << top << " and " << other.name;
            }
}

// ---- the login window ----------------------------------------------------------------------------------

TEST_F(Presenters, LoginWindowClearsTheStoreOpensTheHomePageAndShowsItsButtonAfterHalfASecond) {
    // The cookie is set before the window opens so the test can see the window clear it. on_wait
    // records whether 按钮_进入 was already shown while the presenter waited.
    start();
    desktop.cookie_store().set_cookie("http://fake.test", "PANWEB", "old; path=/");
    bool visible_while_waiting = true;
    desktop.on_wait = [&](int) {
        visible_while_waiting = desktop.window("")->controls.at("按钮_进入").visible;
    };
    RecordingWindow& login = open_login();

    EXPECT_EQ(read_host_cookies("fake.test", desktop.cookie_store()), "");
    EXPECT_EQ(login["超文本浏览框_登陆"].text, "http://fake.test/disk/home");
    // There is exactly one 500 ms wait, and the button becomes visible only after it.
    EXPECT_EQ(std::count(desktop.events.begin(), desktop.events.end(), "wait:500"), 1);
    EXPECT_FALSE(visible_while_waiting);
    EXPECT_TRUE(login["按钮_进入"].visible);
}

// Each case gets a fresh desktop and program, so no box, window or cookie reaches the next case.
// PANWEB inside another cookie's value passes; a lower-case name fails; no cookie at all fails.
TEST_F(Presenters, LoginCheckNeedsPanwebInExactCaseAnywhereInTheCookies) {
    struct Case {
        std::string name, value;
        bool passes;
    } cases[] = {
        {"NBSESS", "xPANWEBy", true},
        {"PANWEB", "1", true},
        {"panweb", "1", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        FakeDesktop fresh;
        app::ProgramSeams s = seams();
        app::Program p(fresh, service.origin, s);
        p.create_globals();
        p.open_login_window();
        RecordingWindow& login = *fresh.window("");
        // An empty name leaves the store empty.
        if (!c.name.empty())
            fresh.cookie_store().set_cookie("http://fake.test", c.name, c.value + "; path=/");
        // The cookies are read before the click because a passing click clears the store.
        const std::string cookies = read_host_cookies("fake.test", fresh.cookie_store());
        p.login_presenter()->clicked("按钮_进入");
        if (c.passes) {
            EXPECT_TRUE(fresh.boxes.shown.empty());
            EXPECT_EQ(p.scan_state().login_cookies, cookies);
            EXPECT_EQ(read_host_cookies("fake.test", fresh.cookie_store()), "") << "the store is cleared";
            EXPECT_NE(fresh.window(main_title), nullptr);
            EXPECT_TRUE(login.closed);
        } else {
            ASSERT_EQ(fresh.boxes.shown.size(), 1u);
            EXPECT_EQ(fresh.boxes.shown[0].text, "读取网盘参数失败,请重试!");
            EXPECT_EQ(fresh.boxes.shown[0].title, "抱歉,发生了一个错误");
            EXPECT_EQ(fresh.boxes.shown[0].style, BoxStyle::information);
            EXPECT_EQ(fresh.boxes.shown[0].owner, &login) << "the box opens over the login window";
            EXPECT_EQ(fresh.window(main_title), nullptr);
            EXPECT_FALSE(login.closed);
            EXPECT_EQ(p.scan_state().login_cookies, "");
        }
    }
}

// The first click, without cookies, shows the failure box. The second, after an HttpOnly PANWEB
// and another cookie arrive, passes without a new box, so the count stays at 1.
TEST_F(Presenters, ASecondClickAfterTheCookieArrivesProceeds) {
    start();
    RecordingWindow& login = open_login();
    program->login_presenter()->clicked("按钮_进入");
    EXPECT_EQ(desktop.boxes.shown.size(), 1u);
    desktop.cookie_store().set_cookie("http://fake.test", "PANWEB", "abc; path=/", true); // HttpOnly
    desktop.cookie_store().set_cookie("http://fake.test", "SKEY", "def; path=/");
    const std::string cookies = read_host_cookies("fake.test", desktop.cookie_store());
    ASSERT_NE(cookies.find("PANWEB=abc"), std::string::npos);
    ASSERT_NE(cookies.find("SKEY=def"), std::string::npos);
    program->login_presenter()->clicked("按钮_进入");
    EXPECT_EQ(desktop.boxes.shown.size(), 1u);
    EXPECT_EQ(program->scan_state().login_cookies, cookies);
    EXPECT_EQ(read_host_cookies("fake.test", desktop.cookie_store()), "");
    EXPECT_TRUE(login.closed);
    ASSERT_NE(desktop.window(main_title), nullptr);
}

// Escape ends the program with code 0. The desktop's shutdown hook runs once and releases the
// globals.
TEST_F(Presenters, EscapeOnTheLoginWindowEndsTheProgram) {
    start();
    open_login();
    EXPECT_TRUE(ends_program([&] { program->login_presenter()->escape_pressed(); }));
    EXPECT_EQ(desktop.shutdown_runs, 1);
    EXPECT_TRUE(program->globals_released());
}

// ---- the run button ------------------------------------------------------------------------------------

TEST_F(Presenters, RunButtonChecksTheThreadCountAndStartsOneRun) {
    // slots 0 means no run is expected. Cancel stops before the count is checked. Counts under 10,
    // an empty box and letters are refused with a hint. " +12" shows that a leading space and a
    // plus sign are accepted, giving 12 slots.
    struct Case {
        BoxAnswer answer;
        std::string threads;
        int slots; // 0: no run
        bool hint;
    } cases[] = {
        {BoxAnswer::cancel, "20", 0, false}, {BoxAnswer::ok, "9", 0, true},
        {BoxAnswer::ok, "", 0, true},        {BoxAnswer::ok, "abc", 0, true},
        {BoxAnswer::ok, "10", 10, false},    {BoxAnswer::ok, " +12", 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("threads \"" + c.threads + "\"");
        // Each case has its own desktop and service. /one and /d/one share md5_a, so a run deletes
        // exactly one file.
        FakeDesktop fresh;
        testing::FakeService fake;
        fake.add_file("/", "one", md5_a);
        fake.add_dir("/", "d");
        fake.add_file("/d", "one", md5_a);
        app::ProgramSeams s = seams();
        s.http = &fake;
        app::Program p(fresh, fake.origin, s);
        p.create_globals();
        p.scan_state().login_cookies = "PANWEB=1";
        p.open_main_window();
        RecordingWindow& window = *fresh.window(main_title);
        window["编辑框_线程数"].text = c.threads;
        window["编辑框_延迟"].text = "0";
        // The first box shown takes this answer.
        fresh.boxes.answers = {c.answer};
        p.main_presenter()->clicked("按钮_执行");

        ASSERT_GE(fresh.boxes.shown.size(), 1u);
        EXPECT_EQ(fresh.boxes.shown[0].text, "在这之前,参数真的确定好了吗?");
        EXPECT_EQ(fresh.boxes.shown[0].title, "萌萌哒的提示");
        EXPECT_EQ(fresh.boxes.shown[0].style, BoxStyle::ok_cancel);
        // Every box opens over the main window.
        for (const auto& box : fresh.boxes.shown)
            EXPECT_EQ(box.owner, &window) << box.text;
        if (c.hint) {
            ASSERT_EQ(fresh.boxes.shown.size(), 2u);
            EXPECT_EQ(fresh.boxes.shown[1].text,
                      "为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!");
            EXPECT_EQ(fresh.boxes.shown[1].title, "温馨提示:");
            EXPECT_EQ(fresh.boxes.shown[1].style, BoxStyle::information);
        } else {
            EXPECT_EQ(fresh.boxes.shown.size(), 1u);
        }
        if (c.slots == 0) {
            EXPECT_FALSE(p.main_presenter()->run_started());
            // A refused run disables nothing and sends no request.
            EXPECT_TRUE(window.calls_starting("disable:").empty());
            EXPECT_TRUE(fake.requests().empty());
            continue;
        }
        // A started run disables the button and the settings, in this order.
        EXPECT_EQ(
            window.calls_starting("disable:"),
            (std::vector<std::string>{"disable:按钮_执行", "disable:编辑框_延迟", "disable:编辑框_线程数",
                                      "disable:跳过错误", "disable:输出重复", "disable:删除前预览"}));
        ASSERT_TRUE(fresh.pump_until([&] { return !p.main_presenter()->run_active(); }));
        // There is one slot per thread given in the box.
        EXPECT_EQ(p.scan_state().slots.size(), static_cast<std::size_t>(c.slots));
        EXPECT_EQ(fake.deleted(), std::vector<std::string>{"/one"}); // the copy recorded last stays
        EXPECT_TRUE(window["编辑框_日志"].text.ends_with(">>成功干掉了1个重复文件哦~\r\n>>程序运行完毕\r\n"));
        // A second press does nothing: one run per process, and the button stays disabled.
        p.main_presenter()->clicked("按钮_执行");
        // The second press shows no new box.
        EXPECT_EQ(fresh.boxes.shown.size(), 1u);
        EXPECT_TRUE(window.calls_starting("enable:").empty());
    }
}

// The shared service holds 2 directories (a, b) and 3 files (root.txt and the two x), which the
// labels must show when the run ends.
TEST_F(Presenters, ARunShowsItsProgressOnTheWindowThreadOnly) {
    start();
    RecordingWindow& window = open_main();
    const std::string output_before = window["编辑框_输出"].text;
    press_run(window, "10");
    EXPECT_FALSE(play_run());

    EXPECT_EQ(window.foreign_calls, 0);
    // Which copy of "x" stays depends on which listing worker recorded it last.
    ASSERT_EQ(service.deleted().size(), 1u);
    const std::string deleted = service.deleted()[0];
    EXPECT_TRUE(deleted == "/a/x" || deleted == "/b/x") << deleted;
    // The output keeps what it had and gains three sections in order, with the deleted copy named
    // under the second.
    EXPECT_EQ(window["编辑框_输出"].text, output_before + "\r\n[遍历文件]\r\n\r\n[重复文件]\r\n" + deleted +
                                              "\r\n\r\n[文件删除]\r\n删除文件+1\r\n");
    EXPECT_EQ(window["标签_重复"].text, "重复数目: 1");
    for (const char* mark :
         {"图片框_初始化", "图片框_主目录", "图片框_子目录", "图片框_查重", "图片框_去重", "图片框_完成"})
        EXPECT_TRUE(window[mark].visible) << mark;
    // The loading mark steps through the five row tops at x 63, in order, and is hidden at the
    // end. The data timer is stopped (period 0).
    EXPECT_EQ(window.calls_starting("move:图片框_加载"),
              (std::vector<std::string>{"move:图片框_加载:63,42", "move:图片框_加载:63,74",
                                        "move:图片框_加载:63,107", "move:图片框_加载:63,139",
                                        "move:图片框_加载:63,170"}));
    EXPECT_FALSE(window["图片框_加载"].visible);
    EXPECT_EQ(window["时钟_数据"].period_ms, 0);
    EXPECT_EQ(window["标签_目录"].text, "目录数:2");
    EXPECT_EQ(window["标签_文件"].text, "文件数:3");
    EXPECT_TRUE(desktop.boxes.shown.size() == 1u); // the confirmation only
}

// ---- the review before deleting ------------------------------------------------------------------------

// The row of the copy at `path` in the review's list, or -1.
int review_row(RecordingWindow& review, app::WindowEvents& events, const std::string& path) {
    // A linear scan by each row's tooltip, which holds the copy's path.
    for (std::size_t i = 0; i < review["列表_分组"].rows; ++i)
        if (events.list_row("列表_分组", i).tooltip == path)
            return static_cast<int>(i);
    return -1;
}

// With 删除前预览 ticked the run stops before its first delete and opens the review over the main window; the
// copy the user keeps there is the one that stays, and the log and marks go on as in any run.
TEST_F(Presenters, APreviewedRunDeletesWhatTheReviewLeft) {
    start();
    RecordingWindow& window = open_main();
    window["删除前预览"].checked = true;
    std::string walk_deletes;
    // on_modal runs while the review is open, before the run has deleted anything.
    desktop.on_modal = [&](RecordingWindow& review, app::WindowEvents& events) {
        EXPECT_EQ(review.layout->title, "删除预览");
        EXPECT_TRUE(service.deleted().empty()) << "nothing goes before the user says so";
        EXPECT_EQ(window["编辑框_日志"].text.find(">>开始删除文件"), std::string::npos);
        // The walk's choice, then the other copy chosen by a double click.
        const int a = review_row(review, events, "/a/x");
        ASSERT_GE(a, 0);
        // cells[3] tells whether the walk chose the row for deletion. The copy it chose is then
        // double-clicked, which must mark it as kept by the user.
        walk_deletes =
            events.list_row("列表_分组", static_cast<std::size_t>(a)).cells[3] == "删除" ? "/a/x" : "/b/x";
        const std::string keep = walk_deletes;
        events.double_clicked("列表_分组", static_cast<std::size_t>(review_row(review, events, keep)));
        EXPECT_EQ(
            events.list_row("列表_分组", static_cast<std::size_t>(review_row(review, events, keep))).cells[3],
            "保留(指定)");
        // 删除前再核对 is ticked before 按钮_开始 is clicked.
        review["删除前再核对"].checked = true;
        events.clicked("按钮_开始");
    };
    press_run(window, "10");
    EXPECT_FALSE(play_run());

    // The review opened once, owned by the main window.
    ASSERT_EQ(desktop.modal_owners.size(), 1u);
    EXPECT_EQ(desktop.modal_owners[0], &window);
    EXPECT_EQ(window.foreign_calls, 0);
    ASSERT_EQ(service.deleted().size(), 1u);
    // The walk's choice stayed, so the other copy was deleted.
    EXPECT_NE(service.deleted()[0], walk_deletes) << "the copy the user chose stays";
    const std::string& log = window["编辑框_日志"].text;
    for (const char* line :
         {">>等待确认删除预览", ">>开始删除文件", ">>成功干掉了1个重复文件哦~", ">>程序运行完毕"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const char* mark : {"图片框_查重", "图片框_去重", "图片框_完成"})
        EXPECT_TRUE(window[mark].visible) << mark;
    EXPECT_FALSE(window["图片框_加载"].visible);
}

// 按钮_取消 in the review ends the run without deleting anything. The 图片框_去重 mark stays hidden, and no
// request goes to a URL containing "filemanager".
TEST_F(Presenters, ACancelledReviewDeletesNothingSaysSoAndLeavesTheWindowOpen) {
    start();
    RecordingWindow& window = open_main();
    window["删除前预览"].checked = true;
    desktop.on_modal = [&](RecordingWindow&, app::WindowEvents& events) { events.clicked("按钮_取消"); };
    press_run(window, "10");
    EXPECT_FALSE(play_run()) << "the program goes on";
    EXPECT_TRUE(service.deleted().empty());
    EXPECT_NE(window["编辑框_日志"].text.find(">>已取消删除,没有删除任何文件"), std::string::npos);
    EXPECT_FALSE(window.closed);
    EXPECT_FALSE(window["图片框_去重"].visible);
    for (const auto& request : service.requests())
        EXPECT_EQ(request.url.find("filemanager"), std::string::npos) << request.url;
}

// The settings are read when the main window is made and written when a run starts; a stored value that is
// wrong is passed over for its own setting alone. An unticked preview is the run as it always was.
TEST_F(Presenters, SettingsAreShownFromTheStoreAndRememberedWhenARunStarts) {
    using app::StoredValue;
    // threads 33 and delay 250 are shown as text in their boxes, and output_duplicates 1 ticks its
    // box.
    desktop.settings.values = {
        {"threads", StoredValue::of(std::int64_t{33})},
        {"delay", StoredValue::of(std::int64_t{250})},
        {"output_duplicates", StoredValue::of(std::int64_t{1})},
        {"skip_errors", StoredValue::of(std::string("yes"))}, // wrong type: the default stands
        {"preview", StoredValue::of(std::int64_t{7})},        // out of range: the default stands
    };
    start();
    RecordingWindow& window = open_main();
    EXPECT_EQ(window["编辑框_线程数"].text, "33");
    EXPECT_EQ(window["编辑框_延迟"].text, "250");
    EXPECT_TRUE(window["输出重复"].checked);
    EXPECT_FALSE(window["跳过错误"].checked);
    EXPECT_FALSE(window["删除前预览"].checked);

    // The run stores threads 12, skip errors ticked and output duplicates unticked. The delay is 0
    // from press_run, and the unticked preview is stored as 0.
    press_run(window, "12", true, false);
    EXPECT_EQ(desktop.settings.values["threads"], StoredValue::of(std::int64_t{12}));
    EXPECT_EQ(desktop.settings.values["delay"], StoredValue::of(std::int64_t{0}));
    EXPECT_EQ(desktop.settings.values["skip_errors"], StoredValue::of(std::int64_t{1}));
    EXPECT_EQ(desktop.settings.values["output_duplicates"], StoredValue::of(std::int64_t{0}));
    EXPECT_EQ(desktop.settings.values["preview"], StoredValue::of(std::int64_t{0}));
    EXPECT_FALSE(play_run());
    EXPECT_EQ(service.deleted().size(), 1u);
    // With the preview off, no modal window opens.
    for (const auto& event : desktop.events)
        EXPECT_EQ(event.find("modal:"), std::string::npos) << event;
}

// Every run leaves its report and journal in a folder of its own, named in the log's last line; a runs
// folder that cannot be written costs a line in the log, not the run.
TEST_F(Presenters, EveryRunLeavesItsRecordOrALineSayingWhyNot) {
    // The test's random seed and a clock reading make the folder name unique for each run of the
    // test binary.
    const std::filesystem::path runs =
        std::filesystem::temp_directory_path() /
        ("vestrel-presenter-runs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(runs);
    { std::ofstream in_the_way(runs / "blocked"); }
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a runs folder" : "a file where the runs folder should be");
        desktop.runs = (writable ? runs / "runs" : runs / "blocked" / "runs").string();
        start();
        RecordingWindow& window = open_main();
        press_run(window, "10");
        EXPECT_FALSE(play_run());
        // The second pass deletes two files: the added /a/y shares md5_b with root.txt, besides
        // one of the two x.
        EXPECT_EQ(service.deleted().size(), writable ? 1u : 2u) << "the run goes on either way";
        const std::string& log = window["编辑框_日志"].text;
        // last points at the ">>" that begins the log's last line.
        const std::size_t last = log.rfind(">>", log.size() - 3);
        ASSERT_NE(last, std::string::npos);
        if (!writable) {
            EXPECT_EQ(log.find(">>运行记录: "), std::string::npos);
            // The failure gets a log line of its own instead of the record line.
            EXPECT_NE(log.find(">>>运行记录未能保存: "), std::string::npos) << log;
            continue;
        }
        std::vector<std::filesystem::path> folders;
        for (const auto& entry : std::filesystem::directory_iterator(runs / "runs"))
            folders.push_back(entry.path());
        // One run makes one folder.
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(log.substr(last), ">>运行记录: " + folders[0].string() + "\r\n");
        // The report must mark the run as finished, and the journal must name the deleted file.
        std::ifstream report(folders[0] / "report.json"), journal(folders[0] / "journal.jsonl");
        std::stringstream report_text, journal_text;
        report_text << report.rdbuf();
        journal_text << journal.rdbuf();
        EXPECT_NE(report_text.str().find("\"finished\""), std::string::npos) << report_text.str();
        EXPECT_NE(journal_text.str().find(service.deleted()[0]), std::string::npos) << journal_text.str();
        // The next run of this test starts over: a fresh program against the same service.
        program.reset();
        service.add_file("/a", "y", md5_b);
    }
    std::filesystem::remove_all(runs);
}

// ---- the data timer and the run's errors ---------------------------------------------------------------

TEST_F(Presenters, DataTimerShowsTheCountsFromTheStart) {
    start();
    RecordingWindow& window = open_main();
    // The timer runs at 150 ms from the window's opening. The label's first text "目录数: " carries a
    // space, and the first tick turns it into "目录数:0".
    EXPECT_EQ(window["时钟_数据"].period_ms, 150);
    EXPECT_EQ(window["标签_目录"].text, "目录数: ");
    main().timer_elapsed("时钟_数据");
    EXPECT_EQ(window["标签_目录"].text, "目录数:0");
    EXPECT_EQ(window["标签_文件"].text, "文件数:0");
}

// The listing's last directories come after the timer's last tick: when the timer stops, the labels show the
// counts the listing ended with, whether it ticked meanwhile or not.
TEST_F(Presenters, CountLabelsShowTheRunsTotalsWhenTheDataTimerStops) {
    // Worked numbers: 41 directories are /a and its 40 children. 101 files are root.txt plus 1 + 2
    // + 3 + 4 files for each of ten groups of four directories. Those 100 files share md5_a, so 99
    // of them are deleted.
    for (bool ticks : {false, true}) {
        SCOPED_TRACE(ticks ? "the timer ticks during the run" : "no tick during the run");
        // 41 directories, 101 files: the root's, and 1 to 4 files in each directory under /a.
        testing::FakeService fake;
        fake.add_file("/", "root.txt", md5_b);
        fake.add_dir("/", "a");
        for (int d = 0; d < 40; ++d) {
            fake.add_dir("/a", "d" + std::to_string(d));
            for (int f = 0; f <= d % 4; ++f)
                fake.add_file("/a/d" + std::to_string(d), "f" + std::to_string(f), md5_a);
        }
        FakeDesktop fresh;
        app::ProgramSeams s = seams();
        s.http = &fake;
        app::Program p(fresh, fake.origin, s);
        p.create_globals();
        p.scan_state().login_cookies = "PANWEB=1";
        p.open_main_window();
        RecordingWindow& window = *fresh.window(main_title);
        window["编辑框_延迟"].text = "0";
        // One tick comes before the run starts.
        p.main_presenter()->data_timer_tick();
        p.main_presenter()->run_button_clicked();
        int tick = 0;
        ASSERT_TRUE(fresh.pump_until([&] {
            // A tick now and then, as the 150 ms timer gives them, never right at the listing's end.
            if (ticks && ++tick % 3 == 0)
                p.main_presenter()->data_timer_tick();
            return !p.main_presenter()->run_active();
        }));
        // Applies what the run posted last; the labels are checked only after this.
        fresh.run_posted();
        EXPECT_EQ(window["时钟_数据"].period_ms, 0);
        EXPECT_EQ(window["标签_目录"].text, "目录数:41");
        EXPECT_EQ(window["标签_文件"].text, "文件数:101");
        EXPECT_EQ(fake.deleted().size(), 99u) << "one copy of each digest stays";
    }
}

// The listing error and the directory count are set by hand, without a run, so the tick alone must
// react to them.
TEST_F(Presenters, DataTimerEndsTheProgramOnAListingErrorUnlessErrorsAreSkipped) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipped" : "not skipped");
        FakeDesktop fresh;
        app::Program p(fresh, service.origin, seams());
        p.create_globals();
        fresh.shutdown = [&] { p.release_globals(); };
        p.open_main_window();
        RecordingWindow& window = *fresh.window(main_title);
        window["跳过错误"].checked = skip;
        p.scan_state().listing_error = 1;
        p.scan_state().directory_count = 3;
        const bool ended = ends_program([&] { p.main_presenter()->data_timer_tick(); });
        EXPECT_EQ(ended, !skip);
        // With errors skipped: no box, the label shows 3, and the timer keeps its 150 ms period.
        // Otherwise: an error box over the window, the timer stopped, and shutdown run once.
        if (skip) {
            EXPECT_TRUE(fresh.boxes.shown.empty());
            EXPECT_EQ(window["标签_目录"].text, "目录数:3");
            EXPECT_EQ(window["时钟_数据"].period_ms, 150);
        } else {
            ASSERT_EQ(fresh.boxes.shown.size(), 1u);
            EXPECT_EQ(fresh.boxes.shown[0].text, "解析出现错误,请重试!");
            EXPECT_EQ(fresh.boxes.shown[0].title, "出乎意料的错误");
            EXPECT_EQ(fresh.boxes.shown[0].style, BoxStyle::error);
            EXPECT_EQ(fresh.boxes.shown[0].owner, &window);
            EXPECT_EQ(window["时钟_数据"].period_ms, 0);
            EXPECT_EQ(fresh.shutdown_runs, 1);
        }
    }
}

// /b answers "not json", so its listing fails. /x and /a/x share md5_a.
TEST_F(Presenters, AFailingListingDuringARunShowsOneBoxAndDeletesNothingUnlessErrorsAreSkipped) {
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipped" : "not skipped");
        FakeDesktop fresh;
        testing::FakeService fake;
        fake.add_dir("/", "a");
        fake.add_dir("/", "b");
        fake.add_file("/a", "x", md5_a);
        fake.add_file("/", "x", md5_a);
        fake.list_overrides["/b"] = "not json";
        app::ProgramSeams s = seams();
        s.http = &fake;
        app::Program p(fresh, fake.origin, s);
        p.create_globals();
        fresh.shutdown = [&] { p.release_globals(); };
        p.scan_state().login_cookies = "PANWEB=1";
        p.open_main_window();
        RecordingWindow& window = *fresh.window(main_title);
        window["跳过错误"].checked = skip;
        window["编辑框_延迟"].text = "0";
        p.main_presenter()->clicked("按钮_执行");
        bool ended = ends_program([&] {
            fresh.pump_until([&] {
                p.main_presenter()->data_timer_tick();
                return !p.main_presenter()->run_active();
            });
            fresh.run_posted();
            // One more tick after the run, which is where the listing error shows.
            p.main_presenter()->data_timer_tick();
        });
        EXPECT_EQ(ended, !skip);
        EXPECT_EQ(window.foreign_calls, 0);
        if (skip) {
            // With errors skipped, the run goes on and deletes one of the two x.
            EXPECT_EQ(fresh.boxes.shown.size(), 1u); // the confirmation only
            EXPECT_EQ(fake.deleted().size(), 1u);
            EXPECT_TRUE(window["编辑框_日志"].text.ends_with(">>程序运行完毕\r\n"));
        } else {
            ASSERT_EQ(fresh.boxes.shown.size(), 2u);
            EXPECT_EQ(fresh.boxes.shown[1].text, "解析出现错误,请重试!");
            EXPECT_EQ(fresh.boxes.shown[1].style, BoxStyle::error);
            EXPECT_TRUE(fake.deleted().empty());
            EXPECT_FALSE(p.main_presenter()->run_active());
            // file_count is back to 0 once the run has returned.
            EXPECT_EQ(p.scan_state().file_count.load(), 0u) << "the lists were freed after the run returned";
        }
    }
}

// A home page without a token brings the second box; no listing URL is requested, and the program
// ends.
TEST_F(Presenters, ARunWithoutATokenShowsItsBoxAndEndsWithoutListing) {
    service.home_page = "<html>no token here</html>";
    start();
    RecordingWindow& window = open_main();
    press_run(window, "10");
    EXPECT_TRUE(play_run());
    ASSERT_EQ(desktop.boxes.shown.size(), 2u);
    EXPECT_EQ(desktop.boxes.shown[1].text, "参数获取失败,请重试!");
    EXPECT_EQ(desktop.boxes.shown[1].title, "抱歉,发生了一个错误");
    EXPECT_EQ(desktop.boxes.shown[1].style, BoxStyle::error);
    for (const auto& r : service.requests())
        EXPECT_EQ(r.url.find("/api/list"), std::string::npos) << r.url;
    EXPECT_EQ(desktop.shutdown_runs, 1);
}

// ---- the end of the program ----------------------------------------------------------------------------

TEST_F(Presenters, ExitAfterARunReleasesEverythingOnce) {
    // After a run, the file list holds the 3 files and a page token is kept.
    start();
    RecordingWindow& window = open_main();
    press_run(window, "10");
    EXPECT_FALSE(play_run());
    ScanState& state = program->scan_state();
    EXPECT_EQ(state.file_list.size(), 3u);
    EXPECT_FALSE(state.page_token.empty());

    // 按钮1 ends the program and empties the scan state. A second release_globals then finds nothing
    // to change.
    EXPECT_TRUE(ends_program([&] { main().clicked("按钮1"); }));
    EXPECT_EQ(desktop.shutdown_runs, 1);
    EXPECT_TRUE(program->globals_released());
    EXPECT_TRUE(state.file_list.empty());
    EXPECT_TRUE(state.directory_list.empty());
    EXPECT_TRUE(state.duplicate_list.empty());
    EXPECT_EQ(state.slots.size(), 0u);
    EXPECT_TRUE(state.login_cookies.empty());
    EXPECT_TRUE(state.page_token.empty());
    program->release_globals(); // a second call changes nothing
    EXPECT_TRUE(state.file_list.empty());
}

TEST_F(Presenters, ClosingDuringARunStopsItAndWaitsBeforeFreeingTheLists) {
    // 40 more directories at 30 ms per request keep the run listing long enough for the window to
    // close during it.
    for (int i = 0; i < 40; ++i)
        service.add_dir("/a", "d" + std::to_string(i));
    service.latency_ms = 30;
    start();
    RecordingWindow& window = open_main();
    press_run(window, "10");
    // Waits until more than 10 directories are counted, so the close comes in the middle of the
    // listing.
    ASSERT_TRUE(desktop.pump_until([&] { return program->scan_state().directory_count.load() > 10; }));

    EXPECT_TRUE(ends_program([&] { main().main_window_closing(); }));
    EXPECT_FALSE(main().run_active()) << "the run had returned before the end";
    EXPECT_TRUE(program->globals_released());
    EXPECT_TRUE(program->scan_state().directory_list.empty());
    const std::size_t sent = service.requests().size();
    // A 100 ms pause would reveal any request the run still sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(service.requests().size(), sent) << "nothing is sent after the end";
    EXPECT_EQ(window.foreign_calls, 0);
}

TEST_F(Presenters, ARunThatDoesNotStopInTimeKeepsItsListsAtTheEnd) {
    // The 600 ms latency, with cancellation ignored and a stop wait of 50 ms, means the exit
    // cannot wait for the run to finish.
    service.latency_ms = 600;
    service.ignores_cancel = true;
    app::ProgramSeams s = seams();
    s.stop_wait_ms = 50;
    start(s);
    RecordingWindow& window = open_main();
    press_run(window, "10");
    ASSERT_TRUE(desktop.pump_until([&] { return !service.requests().empty(); }));

    EXPECT_TRUE(ends_program([&] { main().exit_button_clicked(); }));
    // The run is still active at the end, so its lists and cookies stay.
    EXPECT_TRUE(main().run_active());
    EXPECT_EQ(program->scan_state().login_cookies, "PANWEB=1") << "still the run's";
    // The program object joins the run as it goes (the process would simply have ended).
}

// ---- the output box ------------------------------------------------------------------------------------

TEST_F(Presenters, AHundredThousandLinesFromSeveralThreadsArriveInEachThreadsOrder) {
    start();
    RecordingWindow& window = open_main();
    const std::string before = window["编辑框_输出"].text;
    // 4 threads × 25,000 lines give 100,000 lines.
    constexpr int threads = 4, lines = 25000;
    std::atomic<int> running{threads};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < lines; ++i)
                main().append_output(std::to_string(t) + ":" + std::to_string(i) + "\r\n");
            --running;
        });
    ASSERT_TRUE(desktop.pump_until([&] { return running.load() == 0; }));
    for (auto& w : writers)
        w.join();
    desktop.run_posted();

    const std::string& text = window["编辑框_输出"].text;
    ASSERT_TRUE(text.starts_with(before));
    // next[t] is the index the next line of thread t must carry.
    std::vector<int> next(threads, 0);
    std::size_t pos = before.size(), count = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(pos, end - pos);
        const int t = std::stoi(line.substr(0, line.find(':')));
        ASSERT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[t]) << "thread " << t;
        ++next[t];
        ++count;
        pos = end + 2;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(threads * lines));
    // Fewer append calls than lines show that appends are batched.
    EXPECT_LT(window.append_calls, threads * lines);
    EXPECT_EQ(window.foreign_calls, 0);
}

TEST_F(Presenters, AppendsQueuedBeforeTheWindowThreadTurnGoOverAsOne) {
    start();
    RecordingWindow& window = open_main();
    // 100,000 output lines and two log lines queued before the window thread's turn need only one
    // post.
    const int posts = desktop.post_count();
    for (int i = 0; i < 100000; ++i)
        main().append_output("/dup/" + std::to_string(i) + "\r\n");
    main().append_log(">>a\r\n");
    main().append_log(">>b\r\n");
    EXPECT_EQ(desktop.post_count(), posts + 1);
    desktop.run_posted();
    // There is one append call per box.
    EXPECT_EQ(window.append_calls, 2);
    EXPECT_TRUE(window["编辑框_输出"].text.ends_with("/dup/99998\r\n/dup/99999\r\n"));
    EXPECT_TRUE(window["编辑框_日志"].text.ends_with(">>a\r\n>>b\r\n"));
}

// ---- the donation window -------------------------------------------------------------------------------

TEST_F(Presenters, DonationWindowStartsOnQqAndItsButtonsSwitchPictures) {
    start();
    open_main();
    std::vector<std::vector<Picture>> seen;
    int opening = 0;
    // on_modal runs once per opening, and only the first opening clicks the buttons.
    desktop.on_modal = [&](RecordingWindow& window, app::WindowEvents& events) {
        EXPECT_EQ(window.layout->title, donation_title);
        std::vector<Picture> pictures{window["图片框1"].picture};
        const std::vector<std::string> clicks =
            opening++ == 0 ? std::vector<std::string>{"按钮1", "按钮2", "按钮2", "按钮3", "按钮1"}
                           : std::vector<std::string>{};
        for (const auto& button : clicks) {
            events.clicked(button);
            pictures.push_back(window["图片框1"].picture);
        }
        seen.push_back(pictures);
    };
    main().clicked("图形按钮1");
    main().clicked("图形按钮1");
    ASSERT_EQ(seen.size(), 2u);
    // Traced: the window starts on qq. 按钮1 gives wechat, 按钮2 alipay, 按钮2 again keeps alipay, 按钮3
    // qq, and 按钮1 wechat.
    EXPECT_EQ(seen[0], (std::vector<Picture>{Picture::qq, Picture::wechat, Picture::alipay, Picture::alipay,
                                             Picture::qq, Picture::wechat}));
    EXPECT_EQ(seen[1], std::vector<Picture>{Picture::qq}) << "a new window starts on qq";
}

// ---- skins ---------------------------------------------------------------------------------------------

constexpr std::uint32_t attach_rva = 0x1010;

// A minimal PE image: entry point 0x1000 in a 0x40-byte .text section, plus an export table at
// 0x2000 naming SkinH_AttachRes at attach_rva. Directory 0 is the export directory in the PE
// format.
std::vector<std::uint8_t> skin_engine_image() {
    testing::PeImage pe;
    pe.entry_point = 0x1000;
    pe.sections.push_back(
        testing::PeSection{0x1000, 0x40, std::vector<std::uint8_t>(0x40, 0xC3), {}, {}, ".text"});
    testing::ExportTableSpec exports;
    exports.functions = {attach_rva};
    exports.names = {{"SkinH_AttachRes", 0}};
    auto table = testing::build_exports(0x2000, exports);
    const auto size = static_cast<std::uint32_t>(table.size());
    pe.sections.push_back(testing::PeSection{0x2000, size, std::move(table), {}, {}, ".edata"});
    pe.directories[0] = {0x2000, size};
    return pe.build();
}

TEST_F(Presenters, SkinsAttachAtFirstActivationAndBeforeEachDonationWindowOnly) {
    testing::TestSeams loader;
    // Every call answers 1 while the library loads, and start calls its entry point once.
    loader.caller.respond([](const RecordingCaller::Call&) { return 1u; });
    const LoaderSeams loader_seams = loader.seams();
    const std::vector<std::uint8_t> image = skin_engine_image();
    app::ProgramSeams s = seams();
    s.loader = &loader_seams;
    s.skin_library_image = std::span<const std::uint8_t>(image);
    start(s);
    ASSERT_EQ(loader.caller.calls().size(), 1u) << "the library's entry point";
    loader.caller.clear();

    // Each attach as "login" or "donation", with its password address; and what the desktop saw meanwhile.
    std::vector<std::string> attached;
    // Each attach is named "login" when arguments 0 and 1 give the login skin's bytes and size,
    // and gains ":password" when argument 2 is non-zero.
    loader.caller.respond([&](const RecordingCaller::Call& call) {
        const auto login = assets::login_skin();
        const bool is_login = call.arguments.at(1) == login.size() &&
                              std::equal(login.begin(), login.end(), host_pointer(call.arguments.at(0)));
        const auto skin = is_login ? "login" : "donation";
        attached.push_back(std::string(skin) + (call.arguments.at(2) == 0 ? "" : ":password"));
        return 0u;
    });
    open_login();
    EXPECT_TRUE(attached.empty()) << "nothing before the first activation";
    // Two first activations attach only once.
    program->login_presenter()->first_activated();
    program->login_presenter()->first_activated();
    EXPECT_EQ(attached, std::vector<std::string>{"login"});

    desktop.cookie_store().set_cookie("http://fake.test", "PANWEB", "1; path=/");
    program->login_presenter()->clicked("按钮_进入");
    // Opening the main window adds no attach.
    EXPECT_EQ(attached.size(), 1u) << "the main window opens with the login skin";

    std::vector<std::size_t> attached_at_opening;
    desktop.on_modal = [&](RecordingWindow&, app::WindowEvents&) {
        attached_at_opening.push_back(attached.size());
    };
    main().clicked("图形按钮1");
    main().clicked("图形按钮1");
    EXPECT_EQ(attached, (std::vector<std::string>{"login", "donation", "donation"}));
    // Counts of 2 and 3 at the two openings show that each donation attach comes before its window
    // opens.
    EXPECT_EQ(attached_at_opening, (std::vector<std::size_t>{2, 3}));
    for (const auto& call : loader.caller.calls())
        EXPECT_EQ(call.arguments.size(), 6u) << "nothing but attach calls";
    EXPECT_EQ(desktop.skins.size(), 3u);
    // The desktop saw three skins, the last being the donation skin's own bytes.
    EXPECT_EQ(desktop.skins.back().data(), assets::donation_skin().data());

    // Closing the donation window and ending the program hand the engine nothing more (no detach).
    const std::size_t calls = loader.caller.calls().size();
    EXPECT_TRUE(ends_program([&] { main().exit_button_clicked(); }));
    // Ending the program makes no further engine call.
    EXPECT_EQ(loader.caller.calls().size(), calls);
}

} // namespace
} // namespace vestrel
