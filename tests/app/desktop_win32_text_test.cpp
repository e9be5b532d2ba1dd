// Every text of the Win32 view against the control that shows it, in-process under Wine on a virtual display:
// the view builds the four windows from their layouts with the skin engine mapped and each skin attached,
// and every caption is measured with the font its control uses (WM_GETFONT, then GetTextExtentPoint32W, or
// DrawTextW for a caption that wraps) against the part of the control it is drawn in. The program's message
// boxes are measured likewise: their text against the text control's client area, and that control and the
// buttons inside the box.
//
// The system's DPI is read as a process starts, so each DPI is measured by a child process of this test
// (`--measure FILE`), which writes one line per text; the test judges the lines.
#include "app/gui_driver_win32.h"
#include "app/review_presenter.h"
#include "app/skin_attachment.h"
#include "app/win32/desktop.h"
#include "assets/constant_data.h"
#include "loader/memory_module.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace vestrel::testing {
namespace {

using app::ControlKind;

// One measured text: what it needs and what its control gives it, in pixels, and how many of its characters
// the font in use has no glyph for.
struct Measure {
    std::string window, control, skin, text;
    int need_width = 0, need_height = 0, width = 0, height = 0, missing = 0;
};

std::string line_of(const Measure& m) {
    std::string text = m.text;
    for (char& ch : text)
        if (ch == '\t' || ch == '\n' || ch == '\r')
            ch = ' ';
    return m.window + "\t" + m.control + "\t" + m.skin + "\t" + std::to_string(m.need_width) + "\t" +
           std::to_string(m.need_height) + "\t" + std::to_string(m.width) + "\t" + std::to_string(m.height) +
           "\t" + std::to_string(m.missing) + "\t" + text;
}

// ---- The child: builds the windows and measures.

struct NoEvents : app::WindowEvents {
    void created(app::WindowView&) override {}
};

// The part of a control it draws in: its window region, or its client area.
RECT drawn_rect(HWND control) {
    RECT r{};
    const int region = GetWindowRgnBox(control, &r);
    if (region == ERROR || region == NULLREGION)
        GetClientRect(control, &r);
    return r;
}

SIZE extent(HDC dc, const std::wstring& text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

// The height a text wrapped at `width` takes, as a static control or a message box draws it.
SIZE wrapped(HDC dc, const std::wstring& text, int width) {
    RECT r{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Measures `text` in `control` with its own font; `wrap` for a control that wraps its text.
Measure measure(HWND control, const std::wstring& text, bool wrap, RECT room) {
    Measure m;
    m.text = narrow(text);
    m.width = room.right - room.left;
    m.height = room.bottom - room.top;
    HDC dc = GetDC(control);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    HGDIOBJ previous = SelectObject(dc, font != nullptr ? font : GetStockObject(SYSTEM_FONT));
    const SIZE need = wrap ? wrapped(dc, text, m.width) : extent(dc, text);
    m.need_width = need.cx;
    m.need_height = need.cy;
    std::vector<WORD> glyphs(text.size());
    GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                     GGI_MARK_NONEXISTING_GLYPHS);
    for (std::size_t i = 0; i < text.size(); ++i)
        m.missing += glyphs[i] == 0xFFFF && text[i] != L'\r' && text[i] != L'\n';
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return m;
}

// The room a control of `kind` leaves for its caption inside its drawn part.
RECT caption_room(HWND control, ControlKind kind) {
    RECT r = drawn_rect(control);
    switch (kind) {
    case ControlKind::button:
        InflateRect(&r, -3, -3); // the frame and the focus rectangle
        break;
    case ControlKind::check_box: {
        // What the control says it needs beside its caption: its ideal width less the caption's own.
        SIZE ideal{};
        if (SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) && ideal.cx > 0) {
            HDC dc = GetDC(control);
            HGDIOBJ previous =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
            wchar_t text[64] = {};
            GetWindowTextW(control, text, 64);
            const SIZE caption = extent(dc, text);
            SelectObject(dc, previous);
            ReleaseDC(control, dc);
            r.left += ideal.cx - caption.cx;
        }
        break;
    }
    case ControlKind::edit_integer:
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
        break;
    default:
        break;
    }
    return r;
}

void pump(int milliseconds) {
    const DWORD start = GetTickCount();
    MSG msg;
    while (GetTickCount() - start < static_cast<DWORD>(milliseconds)) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// The captions the data timer and the run put into the main window's labels, at their longest: an account
// of ten million files.
const std::map<std::string, std::string> run_captions = {
    {"标签_目录", "目录数:1000000"}, {"标签_文件", "文件数:10000000"}, {"标签_重复", "重复数目: 10000000"}};

// The review window's summary line (app/review_presenter.cpp) at its longest: an account of ten million
// files.
const std::string long_summary = "共 2500000 组重复, 将删除 7500000 个文件, 释放 1023.9 TB.\r\n"
                                 "整组保留: 2500000 组 (取消勾选 1250000, 受保护 1250000); 大小不同未成组: "
                                 "2500000 个摘要.";

// The widest texts of each column of the review's list (app/review_presenter.cpp): a group's row (in bold),
// then its copies' rows; paths as the presenter shortens them (62 columns, a CJK character counting two),
// Chinese and Latin. (A path wider still, all capitals say, is shortened again by the view to its column.)
const std::vector<std::pair<bool, std::vector<std::string>>> review_row_texts = {
    {true, {"[√] 0123456789abcdef0123456789abcdef  1000 份", "1023.9 MB", "", "删 999 份"}},
    {true, {"", "", "", "整组保留"}},
    {false,
     {"    /photos/2019/holiday-trip/dcim/cam…/IMG_20190704_123456.jpg", "1023.9 KB", "2020-09-13 12:26",
      "保留(受保护)"}},
    {false, {"", "", "", "保留(指定)"}},
    {false, {"    /照片/二零一九年夏天/全家一起去海边/…/七月四日海边日落.jpg"}},
    {false, {"    /照片/二零一九年夏天/海边/…/七月四日日落.jpg"}},
    {false, {"    /照片/二零一九年夏天/全家一起去/…/二零一九年七月四日海边x.jpg"}},
    {false, {"    /media/dcim/movies/wedding mmxix/…/wedding reception movi.mov"}},
};

// The drop-down's items against its closed box (less its button), and the list's cells against their
// columns (less the margins the list view keeps at both ends of a cell), each with the font it is drawn in.
void measure_review_lists(HWND window, const std::string& title, const std::string& skin,
                          std::vector<Measure>& out) {
    if (auto combo = control(window, "组合框_规则")) {
        RECT room{};
        GetClientRect(combo->hwnd, &room);
        room.right -= GetSystemMetrics(SM_CXVSCROLL) + 6;
        for (const std::string& item : app::review_rule_names()) {
            Measure m = measure(combo->hwnd, wide(item), false, room);
            m.window = title;
            m.control = "组合框_规则 item";
            m.skin = skin;
            out.push_back(m);
        }
    }
    auto list = control(window, "列表_分组");
    if (!list)
        return;
    const auto font = reinterpret_cast<HFONT>(SendMessageW(list->hwnd, WM_GETFONT, 0, 0));
    LOGFONTW bold{};
    GetObjectW(font, sizeof bold, &bold);
    bold.lfWeight = FW_BOLD;
    HFONT bold_font = CreateFontIndirectW(&bold);
    for (const auto& [heading, cells] : review_row_texts)
        for (std::size_t column = 0; column < cells.size(); ++column) {
            if (cells[column].empty())
                continue;
            const int width = static_cast<int>(
                SendMessageW(list->hwnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
            RECT room{0, 0, width - 12, 1000};
            // Measured in the font the row is drawn in: a group's row is bold.
            SendMessageW(list->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(heading ? bold_font : font), FALSE);
            Measure m = measure(list->hwnd, wide(cells[column]), false, room);
            SendMessageW(list->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            m.window = title;
            m.control = "列表_分组 column " + std::to_string(column);
            m.skin = skin;
            out.push_back(m);
        }
    DeleteObject(bold_font);
}

void measure_window(const app::WindowLayout& layout, app::Win32Desktop& desktop, const std::string& skin,
                    std::vector<Measure>& out) {
    NoEvents events;
    app::WindowView& view = desktop.open_window(layout, events);
    std::string title(layout.title);
    if (&layout == &app::main_window_layout())
        for (const auto& [name, text] : run_captions)
            view.set_text(name, text);
    if (&layout == &app::review_window_layout()) {
        view.set_text("标签_摘要", long_summary);
        view.set_items("组合框_规则", app::review_rule_names());
    }
    pump(150);
    HWND window = find_window(title, 5000, GetCurrentProcessId());
    for (const app::ControlLayout& c : layout.controls) {
        const bool captioned = c.kind == ControlKind::label || c.kind == ControlKind::button ||
                               c.kind == ControlKind::check_box || c.kind == ControlKind::edit_integer;
        if (!captioned)
            continue;
        auto info = window != nullptr ? control(window, std::string(c.name)) : std::nullopt;
        Measure m;
        if (info) {
            // A label one line high keeps to its line; a taller one wraps (the view's rule).
            const bool wrap = c.kind == ControlKind::label && c.height >= 30;
            m = measure(info->hwnd, wide(info->text), wrap, caption_room(info->hwnd, c.kind));
        } else {
            m.text = "(no control)";
            m.need_width = 1; // reported as not fitting
        }
        m.window = title.empty() ? "login" : title;
        m.control = std::string(c.name);
        m.skin = skin;
        out.push_back(m);
    }
    if (window != nullptr && &layout == &app::review_window_layout())
        measure_review_lists(window, title, skin, out);
    view.close();
    pump(50);
}

struct BoxCase {
    std::string text, title;
    app::BoxStyle style;
};

// The program's message boxes.
const BoxCase boxes[] = {
    {"读取网盘参数失败,请重试!", "抱歉,发生了一个错误", app::BoxStyle::information},
    {"在这之前,参数真的确定好了吗?", "萌萌哒的提示", app::BoxStyle::ok_cancel},
    {"为保证多线程稳定性,线程数不得低于 10 条.\r\n推荐食用 10-20 条线程数哦!",
     "温馨提示:", app::BoxStyle::information},
    {"解析出现错误,请重试!", "出乎意料的错误", app::BoxStyle::error},
    {"参数获取失败,请重试!", "抱歉,发生了一个错误", app::BoxStyle::error},
};

// Shows each box over the main window; a second thread measures it once it is up and presses OK.
void measure_boxes(app::Win32Desktop& desktop, const std::string& skin, std::vector<Measure>& out) {
    NoEvents events;
    app::WindowView& owner = desktop.open_window(app::main_window_layout(), events);
    pump(100);
    for (const BoxCase& b : boxes) {
        std::vector<Measure> found;
        std::thread measurer([&] {
            auto box = find_box(10000, GetCurrentProcessId());
            if (!box)
                return;
            Sleep(100); // laid out and painted
            RECT client{};
            GetClientRect(box->hwnd, &client);
            auto inside_box = [&](HWND control) {
                RECT r{};
                GetWindowRect(control, &r);
                MapWindowPoints(nullptr, box->hwnd, reinterpret_cast<POINT*>(&r), 2);
                return r.left >= client.left && r.top >= client.top && r.right <= client.right &&
                       r.bottom <= client.bottom;
            };
            if (HWND text = GetDlgItem(box->hwnd, 0xFFFF)) {
                RECT room{};
                GetClientRect(text, &room);
                Measure m = measure(text, wide(b.text), true, room);
                m.window = "box " + b.title;
                m.control = inside_box(text) ? "text" : "text (outside the box)";
                found.push_back(m);
            }
            for (int id : {IDOK, IDCANCEL}) {
                HWND button = GetDlgItem(box->hwnd, id);
                if (button == nullptr)
                    continue;
                wchar_t caption[64] = {};
                GetWindowTextW(button, caption, 64);
                Measure m = measure(button, caption, false, caption_room(button, ControlKind::button));
                m.window = "box " + b.title;
                m.control =
                    std::string(id == IDOK ? "OK" : "Cancel") + (inside_box(button) ? "" : " (outside)");
                found.push_back(m);
            }
            answer_box(*box, true);
        });
        desktop.message_boxes().show(&owner, b.text, b.title, b.style);
        measurer.join();
        if (found.empty()) {
            Measure m;
            m.window = "box " + b.title;
            m.control = "(no box)";
            m.need_width = 1;
            found.push_back(m);
        }
        for (Measure& m : found) {
            m.skin = skin;
            out.push_back(m);
        }
    }
    owner.close();
    pump(50);
}

int measure_all(const std::string& file) {
    app::Win32Desktop desktop;
    MemoryModule skin_library;
    if (!skin_library.load(assets::skin_library_image())) {
        std::fprintf(stderr, "the skin engine cannot be mapped\n");
        return 2;
    }
    std::vector<Measure> out;
    const std::pair<const char*, std::span<const std::uint8_t>> skins[] = {
        {"login", assets::login_skin()}, {"donation", assets::donation_skin()}};
    for (const auto& [name, skin] : skins) {
        attach_skin(skin_library, skin, std::string(), 0, 0, 0);
        for (const app::WindowLayout* layout : {&app::login_window_layout(), &app::main_window_layout(),
                                                &app::donation_window_layout(), &app::review_window_layout()})
            measure_window(*layout, desktop, name, out);
        measure_boxes(desktop, name, out);
    }
    std::ofstream report(file, std::ios::binary);
    HDC screen = GetDC(nullptr);
    report << "dpi\t" << GetDeviceCaps(screen, LOGPIXELSX) << "\n";
    ReleaseDC(nullptr, screen);
    for (const Measure& m : out)
        report << line_of(m) << "\n";
    return report ? 0 : 3;
}

// ---- The test: a child per DPI, and the judgement of its lines.

class TextsFit : public ::testing::TestWithParam<int> {};

int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// The first CJK face the system has, or "".
std::wstring cjk_face() {
    HDC dc = GetDC(nullptr);
    std::wstring face;
    for (const wchar_t* name :
         {L"WenQuanYi Micro Hei", L"Noto Sans CJK SC", L"WenQuanYi Zen Hei", L"Droid Sans Fallback"}) {
        LOGFONTW lf{};
        lf.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(lf.lfFaceName, name, LF_FACESIZE);
        bool found = false;
        EnumFontFamiliesExW(dc, &lf, face_found, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            face = name;
            break;
        }
    }
    ReleaseDC(nullptr, dc);
    return face;
}

TEST_P(TextsFit, EveryCaptionAndMessageFitsItsControl) {
    const int dpi = GetParam();
    // As on a Chinese Windows, the system's Chinese faces exist (Wine carries none): they are the machine's
    // CJK face, and the message boxes' font draws its Chinese characters from them.
    const std::wstring cjk = cjk_face();
    ASSERT_FALSE(cjk.empty()) << "no CJK font on the machine (fonts-wqy-microhei)";
    HKEY replacements = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Fonts\\Replacements", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &replacements, nullptr),
              ERROR_SUCCESS);
    const wchar_t* const system_faces[] = {L"SimSun", L"Microsoft YaHei", L"Microsoft YaHei UI"};
    const std::size_t cjk_bytes = (cjk.size() + 1) * sizeof(wchar_t);
    for (const wchar_t* face : system_faces)
        RegSetValueExW(replacements, face, 0, REG_SZ, reinterpret_cast<const BYTE*>(cjk.c_str()),
                       static_cast<DWORD>(cjk_bytes));
    struct RestoreFaces {
        HKEY key;
        const wchar_t* const* faces;
        ~RestoreFaces() {
            for (int i = 0; i < 3; ++i)
                RegDeleteValueW(key, faces[i]);
            RegCloseKey(key);
        }
    } restore_faces{replacements, system_faces};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    struct Restore {
        HKEY key;
        ~Restore() {
            RegDeleteValueW(key, L"LogPixels");
            RegCloseKey(key);
        }
    } restore{key};
    if (dpi == 96) {
        RegDeleteValueW(key, L"LogPixels");
    } else {
        const DWORD value = static_cast<DWORD>(dpi);
        RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring report = std::wstring(folder) + L"vestrel-texts-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(dpi) +
                                L".txt";
    std::wstring line = L"\"" + std::wstring(self) + L"\" --measure \"" + report + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    const DWORD waited = WaitForSingleObject(pi.hProcess, 180000);
    DWORD code = 99;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u) << "the measuring process failed";

    std::ifstream in(narrow(report), std::ios::binary);
    std::string text;
    ASSERT_TRUE(std::getline(in, text));
    EXPECT_EQ(text, "dpi\t" + std::to_string(dpi));
    std::set<std::string> measured;
    int lines = 0;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        Measure m;
        std::string need_width, need_height, width, height;
        std::getline(fields, m.window, '\t');
        std::getline(fields, m.control, '\t');
        std::getline(fields, m.skin, '\t');
        std::getline(fields, need_width, '\t');
        std::getline(fields, need_height, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        std::string missing;
        std::getline(fields, missing, '\t');
        std::getline(fields, m.text);
        ++lines;
        measured.insert(m.window + "/" + m.control);
        const std::string what = m.window + " / " + m.control + " (" + m.skin + " skin) \"" + m.text +
                                 "\": needs " + need_width + "x" + need_height + ", has " + width + "x" +
                                 height;
        EXPECT_LE(std::stoi(need_width), std::stoi(width)) << what;
        EXPECT_LE(std::stoi(need_height), std::stoi(height)) << what;
        EXPECT_EQ(m.control.find("outside"), std::string::npos) << what;
        EXPECT_EQ(m.control.find("(no "), std::string::npos) << what;
        // The windows' own font holds every character, so what it measures is what is drawn (a face without
        // them draws them from another, wider face). A message box has the system's font and its links.
        if (m.window.rfind("box ", 0) != 0) {
            EXPECT_EQ(missing, "0") << what << ": characters without a glyph in the font in use";
        }
    }
    in.close();
    DeleteFileW(report.c_str());
    // Every caption of the layouts, and each box's text and buttons, under both skins.
    int captions = 0;
    for (const app::WindowLayout* layout : {&app::login_window_layout(), &app::main_window_layout(),
                                            &app::donation_window_layout(), &app::review_window_layout()})
        for (const auto& c : layout->controls)
            if (c.kind == ControlKind::label || c.kind == ControlKind::button ||
                c.kind == ControlKind::check_box || c.kind == ControlKind::edit_integer) {
                ++captions;
                const std::string window = layout->title.empty() ? "login" : std::string(layout->title);
                EXPECT_EQ(measured.count(window + "/" + std::string(c.name)), 1u) << c.name;
            }
    EXPECT_GE(lines, 2 * (captions + 5 * 2)) << "every caption and every box";
}

INSTANTIATE_TEST_SUITE_P(Dpi, TextsFit, ::testing::Values(96, 144),
                         [](const auto& info) { return "at_" + std::to_string(info.param); });

} // namespace
} // namespace vestrel::testing

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure")
        return vestrel::testing::measure_all(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
