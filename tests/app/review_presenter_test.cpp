// The review window's presenter, headless: the fake desktop runs it "modally" and the test acts in it as a
// user would (double clicks, the drop-downs, the buttons), then reads what the window shows and what the
// presenter answers.

#include "app/review_presenter.h"
#include "engine/plan.h"
#include "engine/slimming.h"
#include "mock/fake_desktop.h"
#include "mock/fake_service.h"
#include "mock/recording_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace vestrel {
namespace {

using testing::FakeDesktop;
using testing::RecordingWindow;

// Name of the grouped list control; the fixture's helpers and most tests use it to read rows and
// to send double clicks and selections to the presenter.
constexpr std::string_view list = "列表_分组";

// Three groups: A three times (sizes 100, times 1 to 3), B twice, C twice; one file alone.
struct Account {
    // One account entry: its folder, its name, a label whose digest groups its copies, its size
    // and its time.
    struct File {
        std::string dir, name, label;
        long long size, mtime;
    };
    // The sizes give the summary's numbers: A deletes 2×100, B 1×50 and C 1×10, so 4 files and 260
    // B.
    std::vector<File> files = {
        {"/photos", "a.jpg", "A", 100, 3},     {"/backup/photos", "a.jpg", "A", 100, 1},
        {"/old", "a.jpg", "A", 100, 2},        {"/photos", "b.jpg", "B", 50, 5},
        {"/backup", "b.jpg", "B", 50, 6},      {"/docs", "c.txt", "C", 10, 7},
        {"/backup/docs", "c.txt", "C", 10, 8}, {"/docs", "alone.txt", "D", 1, 9},
    };

    // Turns the entries into the scan result the review model is built from, with the digest of
    // each label as the group key.
    FileList file_list() const {
        // This local shadows the list control's name inside this method.
        FileList list;
        // No fs_id: the fake service numbers its files its own way, and a plan checks an fs_id it holds.
        for (const auto& f : files)
            list.push_back({testing::digest(f.label), f.dir + "/" + f.name, {}, {}, f.size, f.mtime});
        // Entries keep the order of `files`, and the walk rule relies on that order when it keeps
        // the copy listed last.
        return list;
    }
    // Gives the fake service the same tree as `file_list`, so a saved plan can be applied against
    // it.
    void fill(testing::FakeService& service) const {
        // Holds the folders already added, so a folder shared by several files is added only once.
        std::set<std::string> dirs;
        for (const auto& f : files)
            for (std::string d = f.dir; d != "/" && dirs.insert(d).second;) {
                const std::size_t slash = d.rfind('/');
                // A slash at index 0 means the parent is the root, as with "/backup".
                const std::string parent = slash == 0 ? "/" : d.substr(0, slash);
                service.add_dir(parent, d.substr(slash + 1));
                d = parent;
            }
        // Files go in after every folder they sit in has been added.
        for (const auto& f : files)
            service.add_file(f.dir, f.name, f.label, f.size, f.mtime);
    }
};

// Each test builds the model from the account's list, then opens the window through `review`.
class Review : public ::testing::Test {
protected:
    // Declaration order matters: `files` is built from `account` and `model` from `files`, so
    // these three members must stay in this order.
    Account account;
    FileList files = account.file_list();
    ReviewModel model = ReviewModel::from_files(files);
    FakeDesktop desktop;
    app::DesktopSettings settings;
    // Made anew by every `review` call, so a test reads the settings of the last window it ran.
    std::unique_ptr<app::ReviewPresenter> presenter;

    // Runs the window; `act` plays the user while it is open.
    std::optional<app::ReviewDecision> review(const std::function<void(RecordingWindow&)>& act) {
        // The presenter takes the current `settings`, so a test that changes them before calling
        // `review` opens the window with them.
        presenter = std::make_unique<app::ReviewPresenter>(desktop, model, settings, "http://fake.test");
        // `act` runs while `run` is inside the fake modal loop, so capturing it by reference stays
        // valid.
        desktop.on_modal = [&](RecordingWindow& window, app::WindowEvents&) { act(window); };
        return presenter->run(nullptr);
    }

    // Fails the test without stopping it when `index` is past the rows the window shows, then asks
    // the presenter for that row.
    app::ListRow row(RecordingWindow& window, std::size_t index) {
        EXPECT_LT(index, window[std::string(list)].rows);
        return presenter->list_row(list, index);
    }
    // The row of the copy at `path`, or -1.
    int row_of(RecordingWindow& window, const std::string& path) {
        // Linear scan over the visible rows; headings are skipped because only copy rows carry a
        // copy's whole path as their tooltip.
        for (std::size_t i = 0; i < window[std::string(list)].rows; ++i) {
            const app::ListRow r = presenter->list_row(list, i);
            if (!r.heading && r.tooltip == path)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Column 3 of a copy's row is its fate; "(no row)" stands in when the path is not shown, for
    // example when a filter hides it.
    std::string fate(RecordingWindow& window, const std::string& path) {
        const int i = row_of(window, path);
        return i < 0 ? "(no row)" : presenter->list_row(list, static_cast<std::size_t>(i)).cells[3];
    }
    // Sets the selection first and then notifies the presenter, because the presenter reads the
    // new index from the window.
    void choose(RecordingWindow& window, std::string_view control, int index) {
        window[std::string(control)].selected = index;
        presenter->selection_changed(control);
    }
    // Calls the presenter as the desktop would on a button press.
    void click(std::string_view control) { presenter->clicked(control); }
};

// What stays of a plan: the kept path of each group by its digest.
std::map<std::string, std::string> kept_of(const Plan& plan) {
    // A group that is kept whole is left out of the plan, so it has no entry here, and `count` on
    // its digest gives 0.
    std::map<std::string, std::string> kept;
    for (const auto& g : plan.groups)
        kept[g.md5] = g.keep.path;
    return kept;
}

// Opens with rule 0, the walk's rule, and with its defaults: re-checking before deletion on and a
// batch of 1.
TEST_F(Review, OpensOnTheWalksRuleAndARuleChangeMovesTheKeptCopiesAndTheSummary) {
    // Headings come first and then their copies: 1+3, 1+2 and 1+2 make 10 rows.
    auto decision = review([&](RecordingWindow& w) {
        EXPECT_EQ(w["组合框_规则"].items, app::review_rule_names());
        EXPECT_EQ(w["组合框_规则"].selected, 0);
        EXPECT_TRUE(w["删除前再核对"].checked);
        EXPECT_EQ(w["编辑框_批量"].text, "1");
        // Largest saving first: A (two copies of 100 bytes), then B, then C; the file alone is in no group.
        EXPECT_EQ(w[std::string(list)].rows, 3u + 1 + 2 + 1 + 2 + 1);
        EXPECT_TRUE(row(w, 0).heading);
        EXPECT_NE(row(w, 0).cells[0].find(testing::digest("A")), std::string::npos);
        EXPECT_EQ(row(w, 0).cells[3], "删 2 份");
        EXPECT_EQ(row_of(w, "/docs/alone.txt"), -1);
        const std::string before = w["标签_摘要"].text;
        EXPECT_NE(before.find("共 3 组重复, 将删除 4 个文件, 释放 260 B"), std::string::npos) << before;

        // The walk keeps the copy listed last; "newest" keeps the latest time.
        choose(w, "组合框_规则", 1);
        // With "newest", A keeps /photos (time 3 against 1 and 2) and B keeps /backup (time 6
        // against 5).
        EXPECT_EQ(fate(w, "/photos/a.jpg"), "保留");
        EXPECT_EQ(fate(w, "/backup/photos/a.jpg"), "删除");
        EXPECT_EQ(fate(w, "/backup/b.jpg"), "保留");
        // With "oldest", A keeps /backup/photos (time 1).
        choose(w, "组合框_规则", 2); // oldest
        EXPECT_EQ(fate(w, "/backup/photos/a.jpg"), "保留");
        EXPECT_EQ(fate(w, "/photos/a.jpg"), "删除");
        EXPECT_EQ(w["标签_摘要"].text, before) << "the same number of copies goes";
        // Start closes the window with a decision, and the last rule chosen is stored in the
        // presenter's settings.
        click("按钮_开始");
    });
    ASSERT_TRUE(decision);
    // B's kept copy under "oldest" is /photos/b.jpg, time 5 against 6.
    EXPECT_EQ(kept_of(decision->plan)[testing::digest("A")], "/backup/photos/a.jpg");
    EXPECT_EQ(kept_of(decision->plan)[testing::digest("B")], "/photos/b.jpg");
    EXPECT_EQ(presenter->settings().rule, KeepRule::oldest);
}

// Exercises the three ways a maintainer can pin a group: a copy double click, a heading double
// click and the whole-group button.
TEST_F(Review, ADoubleClickChoosesOneGroupsCopyAndOnItsHeadingLeavesTheGroupWhole) {
    auto decision = review([&](RecordingWindow& w) {
        // Reads B's kept copy from the window, so the check below does not depend on which copy
        // the walk chooses.
        const std::string kept_b = fate(w, "/photos/b.jpg") == "保留" ? "/photos/b.jpg" : "/backup/b.jpg";
        presenter->double_clicked(list, static_cast<std::size_t>(row_of(w, "/old/a.jpg")));
        EXPECT_EQ(fate(w, "/old/a.jpg"), "保留(指定)");
        EXPECT_EQ(fate(w, "/photos/a.jpg"), "删除");
        EXPECT_EQ(fate(w, "/backup/photos/a.jpg"), "删除");
        EXPECT_EQ(fate(w, kept_b), "保留") << "another group is not touched";

        // The heading of C: double click leaves it whole, a second gives it back, the button leaves it again.
        const int c_copy = row_of(w, "/docs/c.txt");
        // From C's copy row, walks back up to the nearest heading row, which is C's heading.
        std::size_t c_heading = static_cast<std::size_t>(c_copy);
        while (!row(w, c_heading).heading)
            --c_heading;
        presenter->double_clicked(list, c_heading);
        EXPECT_EQ(row(w, c_heading).cells[3], "整组保留");
        EXPECT_EQ(fate(w, "/docs/c.txt"), "保留");
        EXPECT_EQ(fate(w, "/backup/docs/c.txt"), "保留");
        // Keeping C whole leaves A's 2 and B's 1: 3 files, and one group is unchecked.
        EXPECT_NE(w["标签_摘要"].text.find("将删除 3 个文件"), std::string::npos);
        EXPECT_NE(w["标签_摘要"].text.find("取消勾选 1"), std::string::npos);
        presenter->double_clicked(list, c_heading);
        EXPECT_EQ(row(w, c_heading).cells[3], "删 1 份");
        // Only the selection is set here, with no notification, because the button reads the
        // selected row when it is pressed.
        w[std::string(list)].selected = c_copy; // a copy's row selects its group for the button
        click("按钮_整组");
        EXPECT_EQ(row(w, c_heading).cells[3], "整组保留");
        click("按钮_开始");
    });
    ASSERT_TRUE(decision);
    // Only A and B remain in the plan; C, kept whole, is dropped, and 2+1 copies go.
    EXPECT_EQ(decision->plan.groups.size(), 2u);
    EXPECT_EQ(kept_of(decision->plan)[testing::digest("A")], "/old/a.jpg");
    EXPECT_EQ(kept_of(decision->plan).count(testing::digest("C")), 0u);
    EXPECT_EQ(decision->plan.deletion_count(), 3u);
}

// The folder drop-down lists each ancestor of the selected copy's folder, deepest first, and never
// the root.
TEST_F(Review, FoldersToProtectAndPreferComeFromTheSelectedCopyAndCanBeRemovedAgain) {
    auto decision = review([&](RecordingWindow& w) {
        choose(w, list, row_of(w, "/photos/a.jpg"));
        EXPECT_EQ(w["组合框_目录"].items, (std::vector<std::string>{"/photos"}));
        // Preferring /photos makes A keep /photos/a.jpg.
        click("按钮_优先");
        EXPECT_EQ(w["列表_优先"].items, (std::vector<std::string>{"/photos"}));
        EXPECT_EQ(fate(w, "/photos/a.jpg"), "保留");
        // Removed again: the group goes back to the walk's rule, which keeps /old/a.jpg.
        w["列表_优先"].selected = 0;
        click("按钮_移除优先");
        EXPECT_TRUE(w["列表_优先"].items.empty());
        EXPECT_EQ(fate(w, "/photos/a.jpg"), "删除");
        w["列表_优先"].selected = 0;
        // The list is empty, so index 0 has no entry and the click must leave the state as it is.
        click("按钮_移除优先"); // nothing left to remove: nothing happens

        choose(w, list, row_of(w, "/backup/photos/a.jpg"));
        EXPECT_EQ(w["组合框_目录"].items, (std::vector<std::string>{"/backup/photos", "/backup"}));
        EXPECT_EQ(w["组合框_目录"].selected, 0);
        // Picks "/backup", the upper of the two folders, so that protection covers /backup/b.jpg
        // and /backup/docs/c.txt as well.
        w["组合框_目录"].selected = 1;
        click("按钮_保护");
        EXPECT_EQ(w["列表_保护"].items, (std::vector<std::string>{"/backup"}));
        // Pressing again with the same folder selected must not add a duplicate.
        click("按钮_保护"); // the same folder twice is one entry
        EXPECT_EQ(w["列表_保护"].items.size(), 1u);
        for (const std::string path : {"/backup/photos/a.jpg", "/backup/b.jpg", "/backup/docs/c.txt"})
            EXPECT_NE(fate(w, path).find("保留"), std::string::npos) << path;
        click("按钮_开始");
    });
    ASSERT_TRUE(decision);
    // No planned removal may lie under the protected folder.
    for (const auto& group : decision->plan.groups)
        for (const auto& entry : group.remove)
            EXPECT_FALSE(is_under(entry.path, "/backup")) << entry.path;
    EXPECT_EQ(presenter->settings().protect, (std::vector<std::string>{"/backup"}));
    EXPECT_TRUE(presenter->settings().prefer.empty());
    // The plan records how it was made and each protected folder as a rule line.
    EXPECT_EQ(decision->plan.rules,
              (std::vector<std::string>{"reviewed in the desktop program", "protect /backup"}));
}

// The filter matches in any letter case and against part of a path: "DOCS/" hits /docs/c.txt and
// /backup/docs/c.txt, both copies of C.
TEST_F(Review, TheFilterNarrowsTheRowsToGroupsWithAMatchingPath) {
    review([&](RecordingWindow& w) {
        w["编辑框_筛选"].text = "DOCS/";
        presenter->text_changed("编辑框_筛选");
        EXPECT_EQ(w[std::string(list)].rows, 3u) << "the group of C: its heading and two copies";
        EXPECT_NE(row(w, 0).cells[0].find(testing::digest("C")), std::string::npos);
        w["编辑框_筛选"].text = "nothing like it";
        presenter->text_changed("编辑框_筛选");
        EXPECT_EQ(w[std::string(list)].rows, 0u);
        // An empty filter brings back all 10 rows.
        w["编辑框_筛选"].text = "";
        presenter->text_changed("编辑框_筛选");
        EXPECT_EQ(w[std::string(list)].rows, 10u);
        click("按钮_取消");
    });
}

TEST_F(Review, CancelClosingAndABadBatchCarryOutNothing) {
    // Cancel and closing the window both yield no decision.
    EXPECT_FALSE(review([&](RecordingWindow&) { click("按钮_取消"); }));
    EXPECT_FALSE(review([&](RecordingWindow&) {})) << "closed by its close control";

    // Zero, above 1000, not a number, negative and empty are each refused with the same message
    // box, and the window stays open.
    for (const std::string bad : {"0", "1001", "abc", "-3", ""}) {
        SCOPED_TRACE(bad);
        // Cleared on each pass, so the count of message boxes below is for this pass alone.
        desktop.boxes.shown.clear();
        bool still_open = false;
        auto decision = review([&](RecordingWindow& w) {
            w["编辑框_批量"].text = bad;
            click("按钮_开始");
            // Read before Cancel, which closes the window.
            still_open = !w.closed;
            click("按钮_取消");
        });
        EXPECT_FALSE(decision);
        EXPECT_TRUE(still_open);
        ASSERT_EQ(desktop.boxes.shown.size(), 1u);
        EXPECT_EQ(desktop.boxes.shown[0].text, "每批删除的文件数须在 1 到 1000 之间.");
    }
    auto decision = review([&](RecordingWindow& w) {
        // 1000 is the upper bound and is accepted, and the unchecked box turns re-checking off in
        // the decision.
        w["编辑框_批量"].text = "1000";
        w["删除前再核对"].checked = false;
        click("按钮_开始");
    });
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->batch, 1000);
    EXPECT_FALSE(decision->verify);
}

// Stored settings choose the rule, fill both folder lists, and set the check box and the batch
// field when the window opens.
TEST_F(Review, RememberedSettingsOpenTheWindow) {
    settings.rule = KeepRule::deepest;
    settings.protect = {"/backup"};
    settings.prefer = {"/docs"};
    settings.verify = false;
    settings.batch = 25;
    review([&](RecordingWindow& w) {
        EXPECT_EQ(app::review_rule_names()[static_cast<std::size_t>(w["组合框_规则"].selected)],
                  "保留层级最深的");
        EXPECT_EQ(w["列表_保护"].items, settings.protect);
        EXPECT_EQ(w["列表_优先"].items, settings.prefer);
        EXPECT_FALSE(w["删除前再核对"].checked);
        EXPECT_EQ(w["编辑框_批量"].text, "25");
        // Protected first: the copy under /backup stays even where /docs is preferred.
        EXPECT_EQ(fate(w, "/docs/c.txt"), "删除");
        EXPECT_NE(fate(w, "/backup/docs/c.txt").find("保留"), std::string::npos);
        EXPECT_NE(fate(w, "/backup/b.jpg").find("保留"), std::string::npos);
        click("按钮_取消");
    });
}

// A name from the service is shown as it is, but cannot move text about: controls and direction overrides
// come out as escapes; a long path keeps its start and its end, whole in the row's tooltip.
TEST(ReviewRows, PathsAreEscapedAndLongOnesShortenedInTheMiddle) {
    const std::string long_dir =
        "/备份/旧电脑/D盘/我的文档/视频素材/家庭录像/二零一九年夏天/海边度假/第二天下午";
    FileList files{
        {testing::digest("E"), "/in/evil\x1b[2J\xe2\x80\xaegpj.exe", {}, {}, 5, 1},
        {testing::digest("E"), "/in/plain.exe", {}, {}, 5, 2},
        {testing::digest("L"), long_dir + "/海边.mp4", {}, {}, 9, 3},
        {testing::digest("L"), "/short.mp4", {}, {}, 9, 4},
    };
    // Builds the window on its own, with default settings, outside the fixture.
    ReviewModel model = ReviewModel::from_files(files);
    FakeDesktop desktop;
    app::ReviewPresenter presenter(desktop, model, {}, "http://fake.test");
    std::map<std::string, app::ListRow> by_tooltip;
    // Collects every copy row by its tooltip while the window is open.
    desktop.on_modal = [&](RecordingWindow& w, app::WindowEvents&) {
        for (std::size_t i = 0; i < w["列表_分组"].rows; ++i) {
            app::ListRow row = presenter.list_row("列表_分组", i);
            if (!row.heading)
                by_tooltip[row.tooltip] = row;
        }
    };
    presenter.run(nullptr);
    ASSERT_EQ(by_tooltip.count("/in/evil\\x1B[2J\\u202Egpj.exe"), 1u);
    // Column 0 of a copy row shows its path after four spaces.
    EXPECT_EQ(by_tooltip["/in/evil\\x1B[2J\\u202Egpj.exe"].cells[0], "    /in/evil\\x1B[2J\\u202Egpj.exe");
    const std::string whole = long_dir + "/海边.mp4";
    ASSERT_EQ(by_tooltip.count(whole), 1u);
    const std::string shown = by_tooltip[whole].cells[0];
    // The shortened cell holds an ellipsis, begins with the path's first folder, ends with the
    // file name and is shorter in bytes.
    EXPECT_NE(shown.find("…"), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("    /备份/", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - std::string("海边.mp4").size()), "海边.mp4") << shown;
    EXPECT_LT(shown.size(), whole.size());
}

// The saved plan is the one shown: read back as `apply` reads it, and carried out by apply against a
// service, it deletes exactly what the window said would go.
TEST_F(Review, TheSavedPlanIsReadBackAndAppliedAsShown) {
    // The random seed in the name keeps separate test runs from writing the same file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("vestrel-review-plan-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ".json");
    // The fake desktop answers the save dialog with this path.
    desktop.save_path = file.string();
    std::optional<app::ReviewDecision> shown;
    shown = review([&](RecordingWindow& w) {
        presenter->double_clicked(list, static_cast<std::size_t>(row_of(w, "/old/a.jpg")));
        // Selecting /backup/docs/c.txt leaves the folder drop-down on its first entry,
        // /backup/docs, and that folder is the one protected.
        choose(w, list, row_of(w, "/backup/docs/c.txt"));
        click("按钮_保护");
        click("按钮_保存");
        EXPECT_FALSE(w.closed) << "saving leaves the window open";
        click("按钮_开始");
    });
    ASSERT_TRUE(shown);
    // Saving shows exactly one message box, an information box.
    ASSERT_EQ(desktop.boxes.shown.size(), 1u);
    EXPECT_EQ(desktop.boxes.shown[0].style, app::BoxStyle::information);

    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    // Removed before the checks below, so a failing check leaves no file behind.
    std::filesystem::remove(file);
    Plan saved;
    std::string message;
    // Reads the file back with the same routine `apply` uses, then compares its kept copies and
    // deletion count with the decision.
    ASSERT_TRUE(read_plan(text.str(), saved, message)) << message;
    EXPECT_EQ(kept_of(saved), kept_of(shown->plan));
    EXPECT_EQ(saved.deletion_count(), shown->plan.deletion_count());

    testing::FakeService service;
    account.fill(service);
    // The run is given a login cookie and zero pauses, so applying does not wait between steps.
    ScanState state;
    state.login_cookies = "PANWEB=1";
    testing::RecordingView view;
    SlimmingOptions options;
    options.origin = service.origin;
    options.pause_ms = 0;
    options.token_poll_ms = 0;
    SlimmingRun run(state, view, service, options);
    // Carries out the saved plan in batches of 10 against the service filled from the same
    // account.
    ASSERT_EQ(run.apply_plan(saved, 10), RunOutcome::finished);
    std::set<std::string> deleted;
    for (const auto& path : service.deleted())
        deleted.insert(path);
    std::set<std::string> planned;
    for (const auto& group : shown->plan.groups)
        for (const auto& entry : group.remove)
            planned.insert(entry.path);
    EXPECT_EQ(deleted, planned);
    // A deletes /photos and /backup/photos, C deletes /docs/c.txt, and one copy of B goes: 4 in
    // all.
    EXPECT_EQ(planned.size(), 4u);
    for (const std::string path : {"/photos/a.jpg", "/backup/photos/a.jpg", "/docs/c.txt"})
        EXPECT_EQ(planned.count(path), 1u) << path;
}

} // namespace
} // namespace vestrel
