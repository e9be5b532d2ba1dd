// vestrel-gui.exe for real, under Wine on a virtual display, driven from outside through window messages:
// the login window, the main window control for control, a whole run against nimbara-sim, the donation
// window's pictures and the ends of the program.
#include "app/gui_driver_win32.h"
#include "app/window_view.h"
#include "support/test_server.h"
#include "web/http_request.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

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
    EXPECT_EQ(rect_text(outer_rect(main)), "50,50 443x427");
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
