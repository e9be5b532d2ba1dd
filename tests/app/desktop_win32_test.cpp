// vestrel-gui.exe for real, under Wine on a virtual display, driven from outside through window messages:
// the login window, the main window control for control, a whole run against nimbara-sim, the donation
// window's pictures and the ends of the program. And the Win32 view in this process, driven as a presenter
// drives it: the review window's controls, a modal window over its owner and the save dialog.
#include "app/gui_driver_win32.h"
#include "app/win32/desktop.h"
#include "app/window_view.h"
#include "support/test_server.h"
#include "web/http_request.h"

#include <commctrl.h>
#include <commdlg.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace vestrel::testing {
namespace {

using json = nlohmann::json;
using app::ControlKind;

const std::string main_title = "Vestrel Ver.Test1.2";
const std::string donation_title = "感谢打赏我哦,么么哒!";

std::wstring windows_path(std::string path) {
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    return wide(path);
}

// One vestrel-gui.exe process, ended by its own means in the tests; killed (by its handle) if a test fails.
class GuiProcess {
public:
    explicit GuiProcess(const std::string& origin) {
        std::wstring exe = windows_path(VESTREL_GUI_EXE);
        std::wstring line = L"\"" + exe + L"\" --service " + wide(origin);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                  &pi_) != 0;
    }
    ~GuiProcess() {
        if (!started_)
            return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 5000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // Milliseconds since the process was created.
    long long age_ms() const {
        FILETIME created, exited, kernel, user, now;
        if (!GetProcessTimes(pi_.hProcess, &created, &exited, &kernel, &user))
            return 0;
        GetSystemTimeAsFileTime(&now);
        auto ticks = [](const FILETIME& f) {
            return (static_cast<long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
        };
        return (ticks(now) - ticks(created)) / 10000;
    }
    // The exit code, or -1 when it is still running after `timeout_ms`.
    long exit_code(int timeout_ms) {
        if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<long>(code);
    }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    DWORD start = GetTickCount();
    while (!condition()) {
        if (static_cast<int>(GetTickCount() - start) >= timeout_ms)
            return false;
        Sleep(50);
    }
    return true;
}

json file(const std::string& path, const std::string& md5) {
    return {{"path", path}, {"md5", md5}, {"size", 10}, {"mtime", 1600000000}};
}

// The rectangle a control of `layout` has in its window's client area at 96 DPI.
RECT expected_rect(const app::WindowLayout& layout, const app::ControlLayout& c) {
    int left = c.left, top = c.top;
    for (const auto& other : layout.controls)
        if (!c.parent.empty() && other.name == c.parent) {
            left += other.left;
            top += other.top;
        }
    return RECT{left, top, left + c.width, top + c.height};
}

// The centre of `box` lies on `window`.
bool over(HWND box, HWND window) {
    const RECT b = outer_rect(box), w = outer_rect(window);
    const POINT centre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    return PtInRect(&w, centre) != 0;
}

std::string rect_text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

class DesktopWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        // A DPI test that died half-way must not leave its setting to the next ones.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels");
        // Each test starts from the defaults: the program remembers its settings between runs.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Vestrel");
        url_ = test_server_url("nimbara_sim_gui");
        ASSERT_FALSE(url_.empty()) << "the nimbara_sim_gui fixture is not running";
    }

    void load(const json& account) {
        std::string status;
        std::string answer = http_request(url_ + "/sim/account", 1, account.dump(), {}, {},
                                          std::string_view("Content-Type: application/json"), {}, {}, {}, {},
                                          {}, {}, {}, {}, {}, status);
        ASSERT_NE(answer.find("\"errno\":0"), std::string::npos) << answer << status;
    }

    json state() { return json::parse(http_request(url_ + "/sim/state"), nullptr, false); }

    // Starts the program, logs in as the browser would and presses "开始瘦身"; returns the main window.
    HWND open_main_window(GuiProcess& gui) {
        HWND login = find_window("", 20000, gui.pid());
        if (login == nullptr)
            return nullptr;
        // The window clears the host's cookies at its creation, before the button shows.
        wait_until(
            [&] {
                auto b = control(login, "按钮_进入");
                return b && b->visible;
            },
            20000);
        if (log_in_to_simulator(url_) == 0)
            return nullptr;
        click(login, "按钮_进入");
        return find_window(main_title, 20000, gui.pid());
    }

    std::string url_;
};

TEST_F(DesktopWin32, LoginWindowShowsItsButtonLateAndRefusesAMissingLogin) {
    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND login = find_window("", 20000, gui.pid());
    ASSERT_NE(login, nullptr);
    // Seen within the 500 ms wait, the button is still hidden. The window is younger than the process, so a
    // process under 500 ms old proves it; on a loaded machine the window may be found too late to tell.
    const long long age = gui.age_ms();
    auto button = control(login, "按钮_进入");
    ASSERT_TRUE(button);
    if (age < 500) {
        EXPECT_FALSE(button->visible) << "found " << age << " ms after the start";
    }
    EXPECT_TRUE(wait_until([&] { return control(login, "按钮_进入")->visible; }, 20000));

    RECT outer = outer_rect(login);
    EXPECT_EQ(rect_text(outer), "50,50 650x496");
    const auto& layout = app::login_window_layout();
    for (const auto& c : layout.controls) {
        if (c.kind == ControlKind::timer)
            continue;
        auto k = control(login, std::string(c.name));
        ASSERT_TRUE(k) << c.name;
        EXPECT_EQ(rect_text(k->rect), rect_text(expected_rect(layout, c))) << c.name;
        EXPECT_EQ(k->id, 1000 + static_cast<int>(&c - layout.controls.data())) << c.name;
        if (c.kind == ControlKind::browser) {
            EXPECT_EQ(k->cls, "AtlAxWin") << "the WebBrowser control's host";
            EXPECT_EQ(k->text, url_ + "/disk/home");
        } else {
            EXPECT_EQ(k->text, c.text) << c.name;
        }
    }

    // No login cookie in the store: the information box, and the window stays.
    ASSERT_TRUE(click(login, "开始瘦身"));
    auto box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "读取网盘参数失败,请重试!");
    EXPECT_EQ(box->title, "抱歉,发生了一个错误");
    EXPECT_TRUE(over(box->hwnd, login)) << "the box opens over the window it belongs to";
    answer_box(*box, true);
    EXPECT_TRUE(wait_until([&] { return !find_box(0, gui.pid()); }, 5000));
    EXPECT_TRUE(IsWindow(login));

    // Esc ends the program, with exit code 0.
    press_escape(login);
    EXPECT_EQ(gui.exit_code(20000), 0);
}

TEST_F(DesktopWin32, MainWindowRunsToTheEndAndKeepsOneCopyOfEachDigest) {
    json files = json::array();
    files.push_back(file("/a/one.txt", "11111111111111111111111111111111"));
    files.push_back(file("/b/one again.txt", "11111111111111111111111111111111"));
    files.push_back(file("/c/d/one more.txt", "11111111111111111111111111111111"));
    // Listed first (the root), so it is the copy that goes.
    files.push_back(file("/表情😀 two.bin", "22222222222222222222222222222222"));
    files.push_back(file("/x/two copy.bin", "22222222222222222222222222222222"));
    files.push_back(file("/alone.txt", "33333333333333333333333333333333"));
    ASSERT_NO_FATAL_FAILURE(load({{"files", files}, {"dirs", json::array()}}));

    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND main = open_main_window(gui);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(wait_until([&] { return find_window("", 0, gui.pid()) == nullptr; }, 5000))
        << "the login window is destroyed";

    // Control for control, as laid out; the data timer has already written its captions.
    EXPECT_EQ(rect_text(outer_rect(main)), "50,50 443x451");
    EXPECT_TRUE(wait_until([&] { return control(main, "标签_目录")->text == "目录数:0"; }, 2000));
    const auto& layout = app::main_window_layout();
    for (const auto& c : layout.controls) {
        if (c.kind == ControlKind::timer)
            continue;
        auto k = control(main, std::string(c.name));
        ASSERT_TRUE(k) << c.name;
        EXPECT_EQ(rect_text(k->rect), rect_text(expected_rect(layout, c))) << c.name;
        EXPECT_EQ(k->visible, !c.hidden) << c.name;
        EXPECT_TRUE(k->enabled) << c.name;
        std::string text(c.text);
        if (c.name == "标签_目录")
            text = "目录数:0";
        else if (c.name == "标签_文件")
            text = "文件数:0";
        EXPECT_EQ(k->text, text) << c.name;
        if (c.picture != app::Picture::none) {
            EXPECT_EQ(k->picture, static_cast<int>(c.picture)) << c.name;
        }
    }
    EXPECT_EQ(control(main, "编辑框_线程数")->cls, "Edit");
    EXPECT_NE(GetWindowLongW(control(main, "编辑框_线程数")->hwnd, GWL_STYLE) & ES_NUMBER, 0);

    // Fewer than ten threads: the hint, and nothing starts.
    ASSERT_TRUE(set_text(main, "编辑框_线程数", "9"));
    click(main, "按钮_执行");
    auto box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, "在这之前,参数真的确定好了吗?");
    EXPECT_EQ(box->title, "萌萌哒的提示");
    EXPECT_EQ(GetWindow(box->hwnd, GW_OWNER), main);
    EXPECT_TRUE(over(box->hwnd, main)) << "the box opens over the window it belongs to";
    answer_box(*box, true);
    ASSERT_TRUE(wait_until(
        [&] {
            auto b = find_box(0, gui.pid());
            return b && b->title == "温馨提示:";
        },
        10000));
    box = find_box(0, gui.pid());
    EXPECT_EQ(box->text, "为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!");
    answer_box(*box, true);
    EXPECT_TRUE(wait_until([&] { return !find_box(0, gui.pid()); }, 5000));
    EXPECT_TRUE(control(main, "按钮_执行")->enabled);

    // The donation window: modal, fresh with the QQ picture, each button its picture.
    click(main, "图形按钮1");
    HWND donation = find_window(donation_title, 10000, gui.pid());
    ASSERT_NE(donation, nullptr);
    EXPECT_EQ(rect_text(outer_rect(donation)), "50,50 365x391");
    EXPECT_FALSE(IsWindowEnabled(main)) << "the main window waits for the modal donation window";
    auto picture = [&] { return control(donation, "图片框1")->picture; };
    EXPECT_EQ(picture(), static_cast<int>(app::Picture::qq));
    for (auto [button, expected] :
         {std::pair{"微信", app::Picture::wechat}, std::pair{"支付宝", app::Picture::alipay},
          std::pair{"QQ", app::Picture::qq}, std::pair{"支付宝", app::Picture::alipay}}) {
        click(donation, button);
        EXPECT_TRUE(wait_until([&] { return picture() == static_cast<int>(expected); }, 3000)) << button;
    }
    close_window(donation);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(donation); }, 5000));
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(main) != 0; }, 5000));

    // The run, with the duplicates listed.
    ASSERT_TRUE(set_text(main, "编辑框_线程数", "12"));
    ASSERT_TRUE(set_text(main, "编辑框_延迟", "150"));
    click(main, "输出重复");
    ASSERT_TRUE(wait_until(
        [&] { return SendMessageW(control(main, "输出重复")->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; },
        3000));
    click(main, "按钮_执行");
    box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    answer_box(*box, true);
    HWND log = control(main, "编辑框_日志")->hwnd;
    EXPECT_TRUE(wait_until([&] { return text_of(log).find(">>程序运行完毕") != std::string::npos; }, 60000))
        << text_of(log);
    for (const char* name : {"按钮_执行", "编辑框_延迟", "编辑框_线程数", "跳过错误", "输出重复"})
        EXPECT_FALSE(control(main, name)->enabled) << name;
    EXPECT_TRUE(control(main, "按钮1")->enabled);
    HWND output_box = control(main, "编辑框_输出")->hwnd;
    wait_until([&] { return text_of(output_box).find("/表情😀 two.bin") != std::string::npos; }, 5000);
    std::string output = text_of(output_box);
    EXPECT_NE(output.find("[重复文件]"), std::string::npos) << output;
    EXPECT_NE(output.find("/表情😀 two.bin"), std::string::npos) << "a path with an emoji shows as itself\n"
                                                                << output;
    EXPECT_EQ(control(main, "标签_重复")->text, "重复数目: 3");

    json after = state();
    ASSERT_TRUE(after.is_object());
    std::map<std::string, int> copies;
    std::set<std::string> left;
    for (const auto& path : after["files"])
        left.insert(path.get<std::string>());
    for (const auto& f : files)
        copies[f["md5"].get<std::string>()] += left.count(f["path"].get<std::string>()) != 0 ? 1 : 0;
    for (const auto& [md5, count] : copies)
        EXPECT_EQ(count, 1) << md5;

    close_window(main);
    EXPECT_EQ(gui.exit_code(30000), 0);
}

TEST_F(DesktopWin32, ClosingTheWindowDuringARunEndsTheProgramCleanly) {
    json files = json::array();
    for (int i = 0; i < 60; ++i)
        for (int copy = 0; copy < 3; ++copy) {
            char md5[33];
            std::snprintf(md5, sizeof md5, "%032x", i + 1);
            files.push_back(file("/dir" + std::to_string(copy) + "/file" + std::to_string(i), md5));
        }
    ASSERT_NO_FATAL_FAILURE(load({{"files", files}, {"dirs", json::array()}}));

    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND main = open_main_window(gui);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(set_text(main, "编辑框_延迟", "300"));
    click(main, "按钮_执行");
    auto box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    answer_box(*box, true);
    HWND log = control(main, "编辑框_日志")->hwnd;
    ASSERT_TRUE(wait_until([&] { return text_of(log).find(">>开始删除文件") != std::string::npos; }, 60000))
        << text_of(log);
    Sleep(500); // a few deletes in flight
    close_window(main);
    EXPECT_EQ(gui.exit_code(60000), 0) << "the run is stopped and the program ends without a crash";
    json after = state();
    ASSERT_TRUE(after.is_object());
    EXPECT_GT(after["files"].size(), 60u) << "the run stopped before deleting every copy";
}

TEST_F(DesktopWin32, AListingErrorWithoutSkippingShowsTheErrorBoxAndEndsTheProgram) {
    json files = json::array();
    files.push_back(file("/fine/a.txt", "44444444444444444444444444444444"));
    files.push_back(file("/broken/b.txt", "44444444444444444444444444444444"));
    ASSERT_NO_FATAL_FAILURE(
        load({{"files", files}, {"dirs", json::array()}, {"faults", {{"/broken", {{"errno", 12}}}}}}));

    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND main = open_main_window(gui);
    ASSERT_NE(main, nullptr);
    click(main, "按钮_执行");
    auto box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    answer_box(*box, true);
    ASSERT_TRUE(wait_until(
        [&] {
            auto b = find_box(0, gui.pid());
            return b && b->title == "出乎意料的错误";
        },
        30000));
    box = find_box(0, gui.pid());
    EXPECT_EQ(box->text, "解析出现错误,请重试!");
    answer_box(*box, true);
    EXPECT_EQ(gui.exit_code(30000), 0);
}

// ---- The review before the deletes, end to end.

// The folder of the run records, as the program names it (the user's local application data).
std::wstring runs_folder() {
    PWSTR local = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        out = std::wstring(local) + L"\\Vestrel\\runs";
    CoTaskMemFree(local);
    return out;
}

std::set<std::wstring> run_folders() {
    std::set<std::wstring> out;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((runs_folder() + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return out;
    do {
        const std::wstring name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..")
            out.insert(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return out;
}

bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Four groups and a file alone; the walk keeps the copy it records last (the deepest here).
json review_account() {
    json files = json::array();
    const std::pair<const char*, const char*> copies[] = {
        {"/p/g1.txt", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"/p/q/g1.txt", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"/p/q/r/g1.txt", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"/keep/g2.txt", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"/x/g2.txt", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"/x/y/g2.txt", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"/m/g3.txt", "cccccccccccccccccccccccccccccccc"},
        {"/m/n/g3.txt", "cccccccccccccccccccccccccccccccc"},
        {"/s/g4.txt", "dddddddddddddddddddddddddddddddd"},
        {"/s/t/g4.txt", "dddddddddddddddddddddddddddddddd"},
        {"/alone.txt", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
    };
    for (const auto& [path, md5] : copies)
        files.push_back(file(path, md5));
    return {{"files", files}, {"dirs", json::array()}};
}

// A list row's path as shown (copy rows are indented), or "" for a group's row.
std::string shown_path(const std::vector<std::string>& cells) {
    if (cells.empty() || cells[0].rfind("    ", 0) != 0)
        return {};
    return cells[0].substr(4);
}

// The user's local application data folder, moved for a test to a folder of its own whose name is not
// ASCII (as a Chinese user name makes it), and back after.
class LocalAppData {
public:
    LocalAppData() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"本地数据 " + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD type = 0, size = sizeof old_;
        had_ = RegQueryValueExW(key_, L"Local AppData", nullptr, &type, reinterpret_cast<BYTE*>(old_),
                                &size) == ERROR_SUCCESS;
        old_type_ = type;
        old_size_ = size;
        RegSetValueExW(key_, L"Local AppData", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(folder_.c_str()),
                       static_cast<DWORD>((folder_.size() + 1) * sizeof(wchar_t)));
    }
    ~LocalAppData() {
        if (had_)
            RegSetValueExW(key_, L"Local AppData", 0, old_type_, reinterpret_cast<const BYTE*>(old_),
                           old_size_);
        else
            RegDeleteValueW(key_, L"Local AppData");
        RegCloseKey(key_);
        remove_tree(folder_);
    }
    const std::wstring& folder() const { return folder_; }

private:
    static constexpr wchar_t key_path[] =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    static void remove_tree(const std::wstring& path) {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring inside = path + L"\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                    remove_tree(inside);
                else
                    DeleteFileW(inside.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path.c_str());
    }

    std::wstring folder_;
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD old_type_ = 0, old_size_ = 0;
    wchar_t old_[MAX_PATH] = {};
};

class DesktopWin32Review : public DesktopWin32 {
protected:
    void SetUp() override {
        DesktopWin32::SetUp();
        ASSERT_EQ(runs_folder().rfind(local_.folder(), 0), 0u)
            << narrow(runs_folder()) << ": the system does not name the moved folder";
    }

    LocalAppData local_;
    std::set<std::string> files_left() {
        std::set<std::string> left;
        json after = state();
        if (after.is_object())
            for (const auto& path : after["files"])
                left.insert(path.get<std::string>());
        return left;
    }

    // Every row of the review's list.
    std::vector<std::vector<std::string>> rows(HWND list) {
        std::vector<std::vector<std::string>> out;
        const int count = list_row_count(list);
        for (int i = 0; i < count; ++i)
            out.push_back(list_row(list, i, 4));
        return out;
    }

    int row_of_path(HWND list, const std::string& path) {
        const auto all = rows(list);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (shown_path(all[i]) == path)
                return static_cast<int>(i);
        return -1;
    }

    int row_of_group(HWND list, const std::string& md5) {
        const auto all = rows(list);
        for (std::size_t i = 0; i < all.size(); ++i)
            if (shown_path(all[i]).empty() && all[i][0].find(md5) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

    std::string fate(HWND list, int row) {
        const auto cells = list_row(list, row, 4);
        return cells.size() == 4 ? cells[3] : std::string();
    }

    // The run is over and its record written: the line naming the record's folder (or why there is none)
    // comes after the run's last line, once the report is on disk.
    static bool run_recorded(const std::string& log) {
        const std::size_t end = log.find(">>程序运行完毕");
        return end != std::string::npos && log.find(">>运行记录", end) != std::string::npos;
    }

    // The run's record: a new folder under the runs folder, with its report and journal, named in the log.
    void expect_run_record(const std::set<std::wstring>& before, const std::string& log) {
        std::set<std::wstring> made;
        for (const auto& name : run_folders())
            if (before.count(name) == 0)
                made.insert(name);
        ASSERT_EQ(made.size(), 1u) << "one folder for the run in " << narrow(runs_folder());
        const std::wstring folder = runs_folder() + L"\\" + *made.begin();
        EXPECT_TRUE(file_exists(folder + L"\\report.json")) << narrow(folder);
        EXPECT_TRUE(file_exists(folder + L"\\journal.jsonl")) << narrow(folder);
        EXPECT_NE(log.find(narrow(*made.begin())), std::string::npos) << "the log names the folder\n" << log;
    }
};

// Ticked: the run stops before its deletes and the review window opens over the main window; the user's
// changes there decide what goes, and exactly what the window showed as staying stays.
TEST_F(DesktopWin32Review, WhatTheReviewShowsAsStayingIsWhatStays) {
    ASSERT_NO_FATAL_FAILURE(load(review_account()));
    const auto before = run_folders();
    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND main = open_main_window(gui);
    ASSERT_NE(main, nullptr);
    HWND preview = control(main, "删除前预览")->hwnd;
    EXPECT_EQ(SendMessageW(preview, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "not ticked by default";
    click(main, "删除前预览");
    ASSERT_TRUE(wait_until([&] { return SendMessageW(preview, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 3000));
    ASSERT_TRUE(set_text(main, "编辑框_延迟", "50"));
    click(main, "按钮_执行");
    auto box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    answer_box(*box, true);

    HWND review = find_window("删除预览", 60000, gui.pid());
    ASSERT_NE(review, nullptr) << text_of(control(main, "编辑框_日志")->hwnd);
    EXPECT_EQ(GetWindow(review, GW_OWNER), main);
    EXPECT_FALSE(IsWindowEnabled(main)) << "the main window waits for the review";
    EXPECT_TRUE(over(review, main));
    HWND list = control(review, "列表_分组")->hwnd;
    ASSERT_TRUE(wait_until([&] { return list_row_count(list) == 4 + 10; }, 10000)) << list_row_count(list);
    EXPECT_EQ(files_left().size(), 11u) << "nothing deleted before the user says so";

    // One group's kept copy, by a double click on it.
    const int g1 = row_of_path(list, "/p/g1.txt");
    ASSERT_GE(g1, 0);
    EXPECT_EQ(fate(list, g1), "删除");
    click_list_row(list, g1, true);
    ASSERT_TRUE(wait_until([&] { return fate(list, row_of_path(list, "/p/g1.txt")) == "保留(指定)"; }, 5000))
        << fate(list, row_of_path(list, "/p/g1.txt"));
    EXPECT_EQ(fate(list, row_of_path(list, "/p/q/r/g1.txt")), "删除");

    // A folder protected: one of its copies selected, its folder chosen in the drop-down, then 保护目录.
    click_list_row(list, row_of_path(list, "/keep/g2.txt"), false);
    HWND folders = control(review, "组合框_目录")->hwnd;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto all = items(folders);
            return std::find(all.begin(), all.end(), "/keep") != all.end();
        },
        5000));
    const auto choices = items(folders);
    ASSERT_TRUE(choose_item(
        folders, static_cast<int>(std::find(choices.begin(), choices.end(), "/keep") - choices.begin())));
    Sleep(200);
    click(review, "按钮_保护");
    ASSERT_TRUE(wait_until(
        [&] { return items(control(review, "列表_保护")->hwnd) == std::vector<std::string>{"/keep"}; },
        5000));
    ASSERT_TRUE(wait_until(
        [&] { return fate(list, row_of_path(list, "/keep/g2.txt")).rfind("保留", 0) == 0; }, 5000));

    // A group left whole, by a double click on its own row.
    const int g3 = row_of_group(list, "cccccccccccccccccccccccccccccccc");
    ASSERT_GE(g3, 0);
    click_list_row(list, g3, true);
    ASSERT_TRUE(wait_until(
        [&] { return fate(list, row_of_group(list, "cccccccccccccccccccccccccccccccc")) == "整组保留"; },
        5000));
    EXPECT_NE(control(review, "标签_摘要")->text.find("整组保留"), std::string::npos);

    // What the window shows as staying: every copy not marked to go, and the file alone.
    std::set<std::string> staying{"/alone.txt"};
    for (const auto& cells : rows(list))
        if (!shown_path(cells).empty() && cells[3] != "删除")
            staying.insert(shown_path(cells));
    for (const char* path : {"/p/g1.txt", "/keep/g2.txt", "/m/g3.txt", "/m/n/g3.txt", "/s/t/g4.txt"})
        EXPECT_EQ(staying.count(path), 1u) << path;
    for (const char* path : {"/p/q/g1.txt", "/p/q/r/g1.txt", "/s/g4.txt"})
        EXPECT_EQ(staying.count(path), 0u) << path;

    click(review, "按钮_开始");
    EXPECT_TRUE(wait_until([&] { return !IsWindow(review); }, 10000));
    HWND log = control(main, "编辑框_日志")->hwnd;
    EXPECT_TRUE(wait_until([&] { return run_recorded(text_of(log)); }, 60000)) << text_of(log);
    EXPECT_TRUE(wait_until([&] { return IsWindowEnabled(main) != 0; }, 5000));
    EXPECT_EQ(files_left(), staying);
    expect_run_record(before, text_of(log));

    // Remembered for the next start: the box and the protected folder.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Vestrel", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    DWORD ticked = 0, size = sizeof ticked;
    EXPECT_EQ(RegQueryValueExW(key, L"preview", nullptr, nullptr, reinterpret_cast<BYTE*>(&ticked), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(ticked, 1u);
    RegCloseKey(key);

    close_window(main);
    EXPECT_EQ(gui.exit_code(30000), 0);
}

// Not ticked: the run as it always was, every duplicate deleted but the copy the walk keeps, with its record.
TEST_F(DesktopWin32Review, UntickedTheRunIsTheWalksRun) {
    ASSERT_NO_FATAL_FAILURE(load(review_account()));
    const auto before = run_folders();
    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND main = open_main_window(gui);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(set_text(main, "编辑框_延迟", "50"));
    click(main, "按钮_执行");
    auto box = find_box(10000, gui.pid());
    ASSERT_TRUE(box);
    answer_box(*box, true);
    HWND log = control(main, "编辑框_日志")->hwnd;
    EXPECT_TRUE(wait_until([&] { return run_recorded(text_of(log)); }, 60000)) << text_of(log);
    EXPECT_EQ(find_window("删除预览", 0, gui.pid()), nullptr);
    EXPECT_EQ(files_left(), (std::set<std::string>{"/p/q/r/g1.txt", "/x/y/g2.txt", "/m/n/g3.txt",
                                                   "/s/t/g4.txt", "/alone.txt"}));
    expect_run_record(before, text_of(log));
    close_window(main);
    EXPECT_EQ(gui.exit_code(30000), 0);
}

// At 144 DPI every place and size of the layouts (96 DPI figures) is half as large again.
TEST_F(DesktopWin32, TheWindowsScaleWithTheDisplaysDpi) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD dpi = 144;
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    struct Restore {
        HKEY key;
        ~Restore() {
            RegDeleteValueW(key, L"LogPixels");
            RegCloseKey(key);
        }
    } restore{key};

    GuiProcess gui(url_);
    ASSERT_TRUE(gui.started());
    HWND login = find_window("", 20000, gui.pid());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(rect_text(outer_rect(login)), "75,75 975x744");
    auto label = control(login, "标签1");
    ASSERT_TRUE(label);
    EXPECT_EQ(rect_text(label->rect), "174,9 369x36");
    ASSERT_TRUE(wait_until([&] { return control(login, "超文本浏览框_登陆").has_value(); }, 20000));
    EXPECT_EQ(rect_text(control(login, "超文本浏览框_登陆")->rect), "-789,-6 2226x845");
    press_escape(login);
    EXPECT_EQ(gui.exit_code(20000), 0);
}

// ---- The view in this process.

// Handles the thread's messages for `milliseconds`.
void pump(int milliseconds) {
    const DWORD start = GetTickCount();
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                continue; // the desktop's, once its last window has gone
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    } while (GetTickCount() - start < static_cast<DWORD>(milliseconds));
}

// A presenter that records what the view tells it and answers rows by their number.
struct RecordingEvents : app::WindowEvents {
    app::WindowView* view = nullptr;
    std::vector<std::size_t> rows_asked;
    std::vector<std::pair<std::string, std::size_t>> double_clicks;
    std::vector<std::string> selections, text_changes, clicks;
    std::function<void()> on_created;

    void created(app::WindowView& v) override {
        view = &v;
        if (on_created)
            on_created();
    }
    void clicked(std::string_view c) override { clicks.emplace_back(c); }
    app::ListRow list_row(std::string_view control, std::size_t row) override {
        EXPECT_EQ(control, "列表_分组");
        rows_asked.push_back(row);
        const bool heading = row % 4 == 0;
        if (row == 9)
            return {
                {"    /MEDIA/DCIM/MOVIES/WEDDING MMXIX/RECEPTION/HALL/WEDDING RECEPTION 😀 END.MOV", "10 B"},
                "",
                false};
        return {{(heading ? "组 " : "/目录/文件 ") + std::to_string(row), "10 B", "2020-09-13 12:26",
                 heading ? "" : (row % 4 == 1 ? "保留" : "删除")},
                "/whole/path/" + std::to_string(row),
                heading};
    }
    void double_clicked(std::string_view control, std::size_t row) override {
        double_clicks.emplace_back(control, row);
    }
    void selection_changed(std::string_view control) override { selections.emplace_back(control); }
    void text_changed(std::string_view control) override { text_changes.emplace_back(control); }
};

HWND child(HWND window, const char* name) {
    auto c = control(window, name);
    return c ? c->hwnd : nullptr;
}

std::wstring item_text(HWND list, int row, int column) {
    wchar_t buf[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buf;
}

// Posts the mouse messages of a click (or a double click) at the middle of a list view's row.
void click_row(HWND list, int row, bool twice) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM(40, (r.top + r.bottom) / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    if (twice) {
        PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageW(list, WM_LBUTTONUP, 0, at);
    }
}

TEST(DesktopWin32View, TheReviewWindowsControlsDoWhatThePresenterAsks) {
    app::Win32Desktop desktop;
    RecordingEvents events;
    const app::WindowLayout& layout = app::review_window_layout();
    app::WindowView& view = desktop.open_window(layout, events);
    ASSERT_EQ(events.view, &view);
    pump(100);
    HWND window = find_window(std::string(layout.title), 5000, GetCurrentProcessId());
    ASSERT_NE(window, nullptr);

    // Control for control, as laid out, of the system's classes.
    const std::map<ControlKind, std::string> classes = {
        {ControlKind::label, "Static"},      {ControlKind::button, "Button"},
        {ControlKind::check_box, "Button"},  {ControlKind::edit_text, "Edit"},
        {ControlKind::edit_integer, "Edit"}, {ControlKind::combo_box, "ComboBox"},
        {ControlKind::list_box, "ListBox"},  {ControlKind::list_view, "SysListView32"}};
    for (const auto& c : layout.controls) {
        if (c.kind == ControlKind::timer)
            continue;
        auto k = control(window, std::string(c.name));
        ASSERT_TRUE(k) << c.name;
        RECT expected = expected_rect(layout, c);
        // A closed drop-down is as high as the system makes it for the font, within its place.
        if (c.kind == ControlKind::combo_box && k->rect.bottom <= expected.bottom &&
            k->rect.bottom > k->rect.top)
            expected.bottom = k->rect.bottom;
        EXPECT_EQ(rect_text(k->rect), rect_text(expected)) << c.name;
        EXPECT_EQ(k->cls, classes.at(c.kind)) << c.name;
    }
    EXPECT_TRUE(view.is_checked("删除前再核对")) << "ticked as the layout says";
    view.set_checked("删除前再核对", false);
    EXPECT_FALSE(view.is_checked("删除前再核对"));
    view.set_checked("删除前再核对", true);
    EXPECT_TRUE(view.is_checked("删除前再核对"));

    // The list: its columns as laid out, one selection, whole rows, rows from the presenter.
    HWND list = child(window, "列表_分组");
    const LONG style = GetWindowLongW(list, GWL_STYLE);
    for (LONG bit : {LVS_REPORT, LVS_OWNERDATA, LVS_SINGLESEL, LVS_SHOWSELALWAYS})
        EXPECT_EQ(style & bit, bit);
    EXPECT_NE(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_FULLROWSELECT, 0);
    const auto& columns =
        layout.controls[static_cast<std::size_t>(control(window, "列表_分组")->id - 1000)].columns;
    ASSERT_EQ(columns.size(), 4u);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        wchar_t title[64] = {};
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = title;
        c.cchTextMax = 64;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, i, reinterpret_cast<LPARAM>(&c)));
        EXPECT_EQ(narrow(title), columns[i].title);
        EXPECT_EQ(c.cx, columns[i].width);
    }

    // A million rows: the view asks for the ones it shows, each once however many columns it has.
    view.set_row_count("列表_分组", 1000000);
    pump(200);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1000000);
    const auto per_page = static_cast<std::size_t>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(per_page, 5u);
    ASSERT_FALSE(events.rows_asked.empty());
    EXPECT_LE(*std::max_element(events.rows_asked.begin(), events.rows_asked.end()), per_page + 1);
    events.rows_asked.clear();
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    std::set<std::size_t> distinct(events.rows_asked.begin(), events.rows_asked.end());
    EXPECT_EQ(events.rows_asked.size(), distinct.size()) << "a row drawn is asked for once";
    EXPECT_GE(distinct.size(), per_page);
    EXPECT_EQ(narrow(item_text(list, 5, 0)), "/目录/文件 5");
    EXPECT_EQ(narrow(item_text(list, 5, 3)), "保留");
    EXPECT_EQ(narrow(item_text(list, 4, 3)), "");

    // A cell wider than its column gives up its middle, not its end (a path keeps its file name).
    const std::string cut = narrow(item_text(list, 9, 0));
    EXPECT_EQ(cut.rfind("    /MEDIA/", 0), 0u) << cut;
    EXPECT_NE(cut.find("…"), std::string::npos) << cut;
    EXPECT_EQ(cut.substr(cut.size() - 8), " END.MOV") << cut;
    {
        HDC dc = GetDC(list);
        HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
        const std::wstring shown = wide(cut);
        SIZE size{};
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
        SelectObject(dc, previous);
        ReleaseDC(list, dc);
        EXPECT_LE(size.cx, SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0) - 12) << cut;
    }
    EXPECT_EQ(narrow(item_text(list, 9, 1)), "10 B") << "a cell that fits stays whole";

    // The whole path shows as the row's tip.
    wchar_t tip[256] = {};
    NMLVGETINFOTIPW ask{};
    ask.hdr = {list, static_cast<UINT_PTR>(GetDlgCtrlID(list)), static_cast<UINT>(LVN_GETINFOTIPW)};
    ask.pszText = tip;
    ask.cchTextMax = 256;
    ask.iItem = 6;
    SendMessageW(window, WM_NOTIFY, ask.hdr.idFrom, reinterpret_cast<LPARAM>(&ask));
    EXPECT_EQ(narrow(tip), "/whole/path/6");

    // The user's clicks: a selection, then a double click, each heard once.
    click_row(list, 2, false);
    pump(200);
    EXPECT_EQ(events.selections, std::vector<std::string>{"列表_分组"});
    EXPECT_EQ(view.selected("列表_分组"), 2);
    events.selections.clear();
    click_row(list, 3, true);
    pump(200);
    EXPECT_EQ(events.selections, std::vector<std::string>{"列表_分组"});
    EXPECT_EQ(events.double_clicks, (std::vector<std::pair<std::string, std::size_t>>{{"列表_分组", 3}}));
    EXPECT_EQ(view.selected("列表_分组"), 3);

    // The presenter's selection: shown (the rows there are asked for), and not reported back.
    events.selections.clear();
    events.rows_asked.clear();
    view.select("列表_分组", 500000);
    pump(200);
    EXPECT_EQ(view.selected("列表_分组"), 500000);
    EXPECT_NE(std::find(events.rows_asked.begin(), events.rows_asked.end(), 500000u),
              events.rows_asked.end());
    // Fewer rows: the selection stays where it is still in range, and goes where not; rows are asked again.
    events.rows_asked.clear();
    view.set_row_count("列表_分组", 600000);
    pump(100);
    EXPECT_EQ(view.selected("列表_分组"), 500000);
    EXPECT_FALSE(events.rows_asked.empty()) << "rows whose contents may have changed are drawn again";
    view.set_row_count("列表_分组", 10);
    pump(100);
    EXPECT_EQ(view.selected("列表_分组"), -1);
    view.select("列表_分组", 7);
    EXPECT_EQ(view.selected("列表_分组"), 7);
    view.select("列表_分组", -1);
    EXPECT_EQ(view.selected("列表_分组"), -1);
    EXPECT_TRUE(events.selections.empty());

    // The drop-down and the list box: items, the presenter's selection (not reported), the user's (reported).
    for (const char* name : {"组合框_规则", "列表_优先"}) {
        view.set_items(name, {"按遍历顺序", "最早", "最新"});
        EXPECT_EQ(view.selected(name), -1) << name;
        view.select(name, 1);
        EXPECT_EQ(view.selected(name), 1) << name;
        if (std::string(name) == "组合框_规则") {
            EXPECT_EQ(view.text(name), "最早");
        }
        pump(50);
        EXPECT_TRUE(events.selections.empty()) << name;
        HWND box = child(window, name);
        SetFocus(box);
        PostMessageW(box, WM_KEYDOWN, VK_DOWN, 1);
        PostMessageW(box, WM_KEYUP, VK_DOWN, static_cast<LPARAM>(0xC0000001u));
        pump(150);
        EXPECT_EQ(events.selections, std::vector<std::string>{name});
        EXPECT_EQ(view.selected(name), 2) << name;
        view.set_items(name, {"/a"});
        EXPECT_EQ(view.selected(name), -1) << "new items, no selection: " << name;
        view.select(name, -1);
        events.selections.clear();
    }

    // The filter box: the user's typing is reported, the presenter's text is not.
    view.set_text("编辑框_筛选", "照片");
    pump(50);
    EXPECT_TRUE(events.text_changes.empty());
    HWND filter = child(window, "编辑框_筛选");
    SetFocus(filter);
    SendMessageW(filter, EM_SETSEL, 2, 2);
    PostMessageW(filter, WM_CHAR, L'库', 1);
    pump(100);
    EXPECT_EQ(events.text_changes, std::vector<std::string>{"编辑框_筛选"});
    EXPECT_EQ(view.text("编辑框_筛选"), "照片库");

    PostMessageW(child(window, "按钮_开始"), BM_CLICK, 0, 0);
    pump(100);
    EXPECT_EQ(events.clicks, std::vector<std::string>{"按钮_开始"});
    view.close();
    pump(50);
}

// A modal window with an owner belongs to it, opens centred over it, and the owner (with the thread's other
// windows) takes no input until it has gone; then the owner is active again.
TEST(DesktopWin32View, AModalWindowSitsOverItsOwner) {
    app::Win32Desktop desktop;
    RecordingEvents main_events, other_events;
    app::WindowView& main = desktop.open_window(app::main_window_layout(), main_events);
    app::WindowView& other = desktop.open_window(app::donation_window_layout(), other_events);
    pump(100);
    HWND owner = find_window(main_title, 5000, GetCurrentProcessId());
    HWND donation = find_window(donation_title, 5000, GetCurrentProcessId());
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(donation, nullptr);
    SetWindowPos(owner, nullptr, 200, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

    RecordingEvents review;
    bool checked = false;
    review.on_created = [&] {
        desktop.post([&] {
            HWND modal = find_window("删除预览", 0, GetCurrentProcessId());
            EXPECT_NE(modal, nullptr);
            EXPECT_EQ(GetWindow(modal, GW_OWNER), owner);
            EXPECT_FALSE(IsWindowEnabled(owner));
            EXPECT_FALSE(IsWindowEnabled(donation)) << "the thread's other windows wait too";
            EXPECT_TRUE(IsWindowEnabled(modal));
            const RECT m = outer_rect(modal), o = outer_rect(owner);
            EXPECT_NEAR((m.left + m.right) / 2, (o.left + o.right) / 2, 1);
            // The owner is shorter than the review window: centred, but kept on the screen.
            EXPECT_GE(m.top, 0);
            EXPECT_EQ(m.right - m.left, 780);
            checked = true;
            review.view->close();
        });
    };
    desktop.run_modal(app::review_window_layout(), review, &main);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_TRUE(IsWindowEnabled(donation));
    EXPECT_EQ(GetActiveWindow(), owner) << "the owner is active again";
    other.close();
    main.close();
    pump(50);
}

// The system's save dialog, over its owner, in the documents folder, answered from another thread.
TEST(DesktopWin32View, TheSaveDialogGivesThePathChosenOrNothing) {
    app::Win32Desktop desktop;
    RecordingEvents events;
    app::WindowView& owner_view = desktop.open_window(app::main_window_layout(), events);
    pump(100);
    HWND owner = find_window(main_title, 5000, GetCurrentProcessId());
    ASSERT_NE(owner, nullptr);
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring chosen =
        std::wstring(temp) + L"计划 " + std::to_wstring(GetCurrentProcessId()) + L".json";
    DeleteFileW(chosen.c_str());

    // The dialog's own box (a #32770 of this process titled `title`), waited for.
    auto dialog = [](const std::wstring& title) {
        for (int i = 0; i < 500; ++i) {
            HWND found = FindWindowW(L"#32770", title.c_str());
            if (found != nullptr && IsWindowVisible(found))
                return found;
            Sleep(20);
        }
        return HWND{};
    };
    auto type_name = [](HWND box, const std::wstring& name) {
        // The file name box: a combo box in the dialogs of recent systems, an edit box in older ones.
        if (!SetDlgItemTextW(box, 0x47C, name.c_str()))
            SetDlgItemTextW(box, 0x480, name.c_str());
    };

    std::wstring folder, suggested;
    HWND dialog_owner = nullptr;
    std::thread answer([&] {
        HWND box = dialog(L"保存计划");
        if (box == nullptr)
            return;
        Sleep(200);
        dialog_owner = GetWindow(box, GW_OWNER);
        wchar_t buf[MAX_PATH] = {};
        SendMessageW(box, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(buf));
        folder = buf;
        SendMessageW(box, CDM_GETSPEC, MAX_PATH, reinterpret_cast<LPARAM>(buf));
        suggested = buf;
        type_name(box, chosen);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    });
    auto path = desktop.choose_save_path(&owner_view, "保存计划", "vestrel-plan.json");
    answer.join();
    EXPECT_EQ(dialog_owner, owner);
    EXPECT_EQ(suggested, L"vestrel-plan.json");
    PWSTR documents = nullptr;
    SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &documents);
    EXPECT_EQ(lstrcmpiW(folder.c_str(), documents), 0) << narrow(folder);
    CoTaskMemFree(documents);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, narrow(chosen));

    // An existing file is chosen only once the user agrees to replace it: "no" leaves the dialog open.
    HANDLE made = CreateFileW(chosen.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(made);
    bool asked = false;
    std::thread refuse([&] {
        HWND box = dialog(L"保存计划");
        if (box == nullptr)
            return;
        Sleep(200);
        type_name(box, chosen);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        // The question, owned by the dialog.
        for (int i = 0; i < 250 && !asked; ++i) {
            HWND question = FindWindowExW(nullptr, nullptr, L"#32770", nullptr);
            for (; question != nullptr; question = FindWindowExW(nullptr, question, L"#32770", nullptr))
                if (question != box && GetWindow(question, GW_OWNER) == box && IsWindowVisible(question)) {
                    asked = true;
                    PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
                    break;
                }
            Sleep(20);
        }
        Sleep(300);
        EXPECT_TRUE(IsWindow(box)) << "the dialog stays after no";
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    path = desktop.choose_save_path(&owner_view, "保存计划", "vestrel-plan.json");
    refuse.join();
    EXPECT_TRUE(asked) << "replacing the file was asked";
    EXPECT_FALSE(path) << "cancelled: nothing";
    DeleteFileW(chosen.c_str());
    owner_view.close();
    pump(50);
}

// What Windows reads from the program file itself: the manifest (common controls 6, DPI awareness, the
// supported versions), the icon and the version.
TEST(DesktopWin32Program, CarriesItsManifestIconAndVersion) {
    HMODULE exe = LoadLibraryExW(windows_path(VESTREL_GUI_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    std::string text(static_cast<const char*>(LockResource(LoadResource(exe, manifest))),
                     SizeofResource(exe, manifest));
    for (const char* part : {"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0", "PerMonitorV2",
                             "<dpiAware", "supportedOS"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_NE(FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "the icon group";
    EXPECT_NE(FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)), nullptr) << "the version";
    FreeLibrary(exe);
}

} // namespace
} // namespace vestrel::testing
